// SPDX-License-Identifier: GPL-2.0-or-later
// ARC files built entry by entry around packed data the test made, for the
// methods no Debian tool writes and for damaged archives.
#ifndef TARNOVE_FORMATS_ARC_TESTING_ARC_WRITER_H_
#define TARNOVE_FORMATS_ARC_TESTING_ARC_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tarnove::formats::testing_support {

struct ArcEntry {
  std::string name;
  uint8_t method = 2;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> plain;  // for the size and the CRC
  uint16_t date = 0x5A39;      // 1-25-2025
  uint16_t time = 0x6000;      // 12:00
};

// The entries, then 0x1A 0 unless `end` is false.
std::vector<uint8_t> MakeArc(const std::vector<ArcEntry>& entries, bool end = true);

}  // namespace tarnove::formats::testing_support

#endif  // TARNOVE_FORMATS_ARC_TESTING_ARC_WRITER_H_
