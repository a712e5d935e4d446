// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-16 as ARC, ZOO and LHA keep it (polynomial 0xA001 reflected, start 0).
#ifndef TARNOVE_FORMATS_COMMON_CRC16_H_
#define TARNOVE_FORMATS_COMMON_CRC16_H_

#include <cstdint>
#include <span>

namespace tarnove::formats {

// The CRC of `data` continued from `crc` (0 to start).
uint16_t Crc16(uint16_t crc, std::span<const uint8_t> data);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_COMMON_CRC16_H_
