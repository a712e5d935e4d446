// SPDX-License-Identifier: GPL-2.0-or-later
// Methods 2 to 5, reduce with compression factors 1 to 4: follower sets
// (each byte's likely successors coded in a few bits) over a byte stream in
// which DLE (144) introduces a length and a distance back into the last
// 4096 bytes, or stands for itself when followed by 0.
#ifndef TARNOVE_ARCHIVER_DECODE_REDUCE_H_
#define TARNOVE_ARCHIVER_DECODE_REDUCE_H_

#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

// `factor` is 1 to 4 (method 2 to 5).
std::unique_ptr<Decoder> MakeReduceDecoder(int factor, uint64_t uncompressed_size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_REDUCE_H_
