// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/common/crc16.h"

#include <array>

namespace tarnove::formats {
namespace {

// Eight tables, so that eight bytes are folded in per step.
using Tables = std::array<std::array<uint16_t, 256>, 8>;

Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    t[0][i] = crc;
  }
  for (int i = 0; i < 256; ++i) {
    // t[k][i] is the CRC of byte i followed by k zero bytes, built by running one more zero byte
    // through t[k - 1][i].
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

}  // namespace

uint16_t Crc16(uint16_t crc, std::span<const uint8_t> data) {
  static const Tables t = MakeTables();
  const uint8_t* p = data.data();
  size_t n = data.size();
  while (n >= 8) {
    // p[0] has seven bytes after it in the step, hence t[7], down to t[0] for p[7]. The old CRC is
    // 16 bits wide, so it mixes into the first two bytes only.
    crc = t[7][(p[0] ^ crc) & 0xFF] ^ t[6][(p[1] ^ (crc >> 8)) & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

}  // namespace tarnove::formats
