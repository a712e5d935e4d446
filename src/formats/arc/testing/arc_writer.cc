// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/arc/testing/arc_writer.h"

#include "formats/common/crc16.h"

namespace tarnove::formats::testing_support {
namespace {

// Lays out ARC bytes for tests by appending each entry's header and its ready-packed data to one
// vector, numbers low byte first. Nothing is packed or checked here, so a test can describe
// entries whose header contradicts their data.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> MakeArc(const std::vector<ArcEntry>& entries, bool end) {
  std::vector<uint8_t> out;
  for (const ArcEntry& e : entries) {
    out.push_back(0x1A);
    out.push_back(e.method);
    std::string name = e.name;
    // A 5-character name gets 8 NULs after it; one of 13 characters or more fills the field and
    // leaves no NUL.
    name.resize(13, '\0');
    out.insert(out.end(), name.begin(), name.end());
    Put32(&out, static_cast<uint32_t>(e.packed.size()));
    Put16(&out, e.date);
    Put16(&out, e.time);
    Put16(&out, Crc16(0, e.plain));
    // The header is therefore 25 bytes long for method 1 and 29 for the others.
    if (e.method != 1) Put32(&out, static_cast<uint32_t>(e.plain.size()));
    out.insert(out.end(), e.packed.begin(), e.packed.end());
  }
  if (end) {
    out.push_back(0x1A);
    out.push_back(0);
  }
  return out;
}

}  // namespace tarnove::formats::testing_support
