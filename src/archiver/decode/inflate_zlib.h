// SPDX-License-Identifier: GPL-2.0-or-later
// Method 8 through zlib's raw inflate.
#ifndef TARNOVE_ARCHIVER_DECODE_INFLATE_ZLIB_H_
#define TARNOVE_ARCHIVER_DECODE_INFLATE_ZLIB_H_

#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

std::unique_ptr<Decoder> MakeZlibInflater(uint64_t uncompressed_size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_INFLATE_ZLIB_H_
