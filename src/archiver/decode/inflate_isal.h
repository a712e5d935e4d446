// SPDX-License-Identifier: GPL-2.0-or-later
// Method 8 through ISA-L's streaming inflate (about twice zlib's speed
// here, bench/decode), opened on first use; null when ISA-L is missing.
#ifndef TARNOVE_ARCHIVER_DECODE_INFLATE_ISAL_H_
#define TARNOVE_ARCHIVER_DECODE_INFLATE_ISAL_H_

#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

std::unique_ptr<Decoder> MakeIsalInflater(uint64_t uncompressed_size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_INFLATE_ISAL_H_
