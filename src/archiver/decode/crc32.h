// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-32 as ZIP uses it (zlib's crc32), through the fastest library here.
#ifndef TARNOVE_ARCHIVER_DECODE_CRC32_H_
#define TARNOVE_ARCHIVER_DECODE_CRC32_H_

#include <cstdint>
#include <span>

namespace tarnove::decode {

// The CRC of `data` continued from `crc` (0 to start), as zlib's
// crc32(crc, data, size) gives it.
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_CRC32_H_
