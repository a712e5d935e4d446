// SPDX-License-Identifier: GPL-2.0-or-later
// Method 1, shrink: LZW with codes of 9 to 13 bits whose size the packer
// raises (code 256 then 1) and whose table it clears in part (256 then 2:
// every code no other code extends becomes free again, the lowest reused
// first).
#ifndef TARNOVE_ARCHIVER_DECODE_SHRINK_H_
#define TARNOVE_ARCHIVER_DECODE_SHRINK_H_

#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

std::unique_ptr<Decoder> MakeShrinkDecoder(uint64_t uncompressed_size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_SHRINK_H_
