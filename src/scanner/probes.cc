// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/probes.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnove::scanner {

namespace {

constexpr int kNestingDepth = 102;

// A byte at a time from a table: the nested probe's hundred levels take
// the CRC of half a megabyte, which bit by bit cost several milliseconds
// of every readiness check.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    table[n] = crc;
  }
  return table;
}();

uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) crc = (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xffu];
  return ~crc;
}

void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}

// A ZIP archive of one stored member. For an encrypted member `data` is
// what is stored (the encryption header and the encrypted bytes) and `crc`
// that of the plain text.
std::string StoredZip(std::string_view name, std::string_view data, uint32_t crc,
                      uint32_t plain_size, bool encrypted) {
  constexpr uint32_t kDosTime = (12u << 11), kDosDate = ((2021u - 1980u) << 9) | (6u << 5) | 15u;
  uint32_t flags = encrypted ? 1u : 0u;
  std::string zip;
  Put32(zip, 0x04034b50);
  Put16(zip, 20);
  Put16(zip, flags);
  Put16(zip, 0);  // stored
  Put16(zip, kDosTime);
  Put16(zip, kDosDate);
  Put32(zip, crc);
  Put32(zip, static_cast<uint32_t>(data.size()));
  Put32(zip, plain_size);
  Put16(zip, static_cast<uint32_t>(name.size()));
  Put16(zip, 0);
  zip.append(name);
  zip.append(data);
  uint32_t directory_offset = static_cast<uint32_t>(zip.size());
  Put32(zip, 0x02014b50);
  Put16(zip, 20);
  Put16(zip, 20);
  Put16(zip, flags);
  Put16(zip, 0);
  Put16(zip, kDosTime);
  Put16(zip, kDosDate);
  Put32(zip, crc);
  Put32(zip, static_cast<uint32_t>(data.size()));
  Put32(zip, plain_size);
  Put16(zip, static_cast<uint32_t>(name.size()));
  Put16(zip, 0);  // extra
  Put16(zip, 0);  // comment
  Put16(zip, 0);  // disk
  Put16(zip, 0);  // internal attributes
  Put32(zip, 0);  // external attributes
  Put32(zip, 0);  // offset of the local header
  zip.append(name);
  uint32_t directory_size = static_cast<uint32_t>(zip.size()) - directory_offset;
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, directory_size);
  Put32(zip, directory_offset);
  Put16(zip, 0);
  return zip;
}

}  // namespace

std::string EicarTestString() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR") + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string EncryptedZipProbe() {
  std::string plain = "Tarnove probe: this member is encrypted.\r\n";
  // Traditional encryption: a 12-byte header, then as many bytes as the
  // plain text. No engine can read them without the password, which is
  // the point.
  std::string stored;
  uint32_t state = 0x1234567u;
  for (size_t i = 0; i < 12 + plain.size(); ++i) {
    state = state * 1103515245u + 12345u;
    stored.push_back(static_cast<char>(state >> 24));
  }
  return StoredZip("PROBE.TXT", stored, Crc32(plain), static_cast<uint32_t>(plain.size()), true);
}

std::string NestedZipProbe() {
  std::string inner = "Tarnove probe: the bottom of a deep nest of archives.\r\n";
  std::string name = "PROBE.TXT";
  for (int level = 0; level < kNestingDepth; ++level) {
    inner = StoredZip(name, inner, Crc32(inner), static_cast<uint32_t>(inner.size()), false);
    name = "PROBE.ZIP";
  }
  return inner;
}

}  // namespace tarnove::scanner
