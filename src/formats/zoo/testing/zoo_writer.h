// SPDX-License-Identifier: GPL-2.0-or-later
// ZOO archives built around packed data the test made: nothing in Debian
// writes ZOO any more.
#ifndef TARNOVE_FORMATS_ZOO_TESTING_ZOO_WRITER_H_
#define TARNOVE_FORMATS_ZOO_TESTING_ZOO_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tarnove::formats::testing_support {

struct ZooEntry {
  std::string name;
  uint8_t method = 0;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> plain;
  bool deleted = false;
  std::string long_name;  // in the entry's variable part, when set
  uint16_t date = 0x5A39;
  uint16_t time = 0x6000;
};

// As zoo 2.10 lays it out: the header, then each entry (type 2), the data
// leader "@)#(" and its data, then the entry that ends the chain.
std::vector<uint8_t> MakeZoo(const std::vector<ZooEntry>& entries);

}  // namespace tarnove::formats::testing_support

#endif  // TARNOVE_FORMATS_ZOO_TESTING_ZOO_WRITER_H_
