// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/testing/zip_writer.h"

#include <zlib.h>

namespace tarnove::decode::testing_support {
namespace {

void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The version needed to extract each method, as PKZIP wrote it.
uint16_t VersionNeeded(uint16_t method) {
  switch (method) {
    case 8:
      return 20;
    case 9:
      return 21;
    case 12:
      return 46;
    case 14:
      return 63;
    case 93:
    case 95:
      return 63;
    default:
      return 10;
  }
}

}  // namespace

PackedMember MakeMember(std::string name, uint16_t method, uint16_t flags,
                        std::vector<uint8_t> packed, std::span<const uint8_t> plain) {
  PackedMember m;
  m.name = std::move(name);
  m.method = method;
  m.flags = flags;
  m.packed = std::move(packed);
  m.crc = static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
  m.size = plain.size();
  return m;
}

std::string MakeZipFile(const std::vector<PackedMember>& members, const std::string& comment) {
  std::string out, central;
  for (const PackedMember& m : members) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    auto common = [&](std::string* s) {
      Put16(s, VersionNeeded(m.method));
      Put16(s, m.flags);
      Put16(s, m.method);
      Put16(s, m.dos_time);
      Put16(s, m.dos_date);
      Put32(s, m.crc);
      Put32(s, static_cast<uint32_t>(m.packed.size()));
      Put32(s, static_cast<uint32_t>(m.size));
      Put16(s, static_cast<uint32_t>(m.name.size()));
      Put16(s, 0);  // extra field
    };
    Put32(&out, 0x04034b50);
    common(&out);
    out += m.name;
    out.append(m.packed.begin(), m.packed.end());

    Put32(&central, 0x02014b50);
    Put16(&central, VersionNeeded(m.method));  // made by: MS-DOS
    common(&central);
    Put16(&central, 0);     // comment
    Put16(&central, 0);     // disk
    Put16(&central, 0);     // internal attributes
    Put32(&central, 0x20);  // archive bit
    Put32(&central, offset);
    central += m.name;
  }
  uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(members.size()));
  Put16(&out, static_cast<uint32_t>(members.size()));
  Put32(&out, static_cast<uint32_t>(central.size()));
  Put32(&out, directory_offset);
  Put16(&out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace tarnove::decode::testing_support
