// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/crc32.h"

#include <libdeflate.h>

namespace tarnove::decode {

// libdeflate and ISA-L measured alike, a third of zlib's time (bench/decode);
// libdeflate is linked in statically, ISA-L would be one more library to open.
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace tarnove::decode
