// SPDX-License-Identifier: GPL-2.0-or-later
// Test-only: a ZIP file around members packed by any method, the local
// headers and central entries filled in exactly (no data descriptors, no
// Zip64), so that Info-ZIP, 7-Zip and our own reader can be given members
// made by the test-only packers.
#ifndef TARNOVE_ARCHIVER_DECODE_TESTING_ZIP_WRITER_H_
#define TARNOVE_ARCHIVER_DECODE_TESTING_ZIP_WRITER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnove::decode::testing_support {

struct PackedMember {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;  // general-purpose bits (implode's window and trees)
  std::vector<uint8_t> packed;
  uint32_t crc = 0;
  uint64_t size = 0;                              // unpacked
  uint16_t dos_date = (12 << 9) | (6 << 5) | 15;  // 06-15-1992
  uint16_t dos_time = (12 << 11) | (34 << 5);     // 12:34
};

// A member of `plain` packed as `packed` with `method` and `flags`; its CRC
// and size are those of `plain`.
PackedMember MakeMember(std::string name, uint16_t method, uint16_t flags,
                        std::vector<uint8_t> packed, std::span<const uint8_t> plain);

// The whole archive file.
std::string MakeZipFile(const std::vector<PackedMember>& members, const std::string& comment = "");

}  // namespace tarnove::decode::testing_support

#endif  // TARNOVE_ARCHIVER_DECODE_TESTING_ZIP_WRITER_H_
