// SPDX-License-Identifier: GPL-2.0-or-later
// Method 6, implode: a 4K or 8K sliding dictionary (general-purpose flag
// bit 1) whose literals, lengths and distances are coded with Shannon-Fano
// trees stored at the start of the data: three trees with a literal tree
// and a minimum match of 3 (flag bit 2), else two and a minimum match of 2.
#ifndef TARNOVE_ARCHIVER_DECODE_IMPLODE_H_
#define TARNOVE_ARCHIVER_DECODE_IMPLODE_H_

#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

std::unique_ptr<Decoder> MakeImplodeDecoder(uint16_t flags, uint64_t uncompressed_size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_IMPLODE_H_
