// SPDX-License-Identifier: GPL-2.0-or-later
// Method 9, Deflate64: deflate with a 64K window, length code 285 meaning
// 3 plus 16 extra bits, and distance codes 30 and 31 (14 extra bits).
#ifndef TARNOVE_ARCHIVER_DECODE_INFLATE64_H_
#define TARNOVE_ARCHIVER_DECODE_INFLATE64_H_

#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

std::unique_ptr<Decoder> MakeDeflate64Decoder(uint64_t uncompressed_size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_INFLATE64_H_
