// SPDX-License-Identifier: GPL-2.0-or-later
// The decoders of the methods of ARC, PAK, ZOO and ARJ, behind the same
// bytes-in, bytes-out Decoder as the ZIP methods: state bounded by the
// method, nothing read past the input, the declared size a hard stop.
// A stream that ends early is "is truncated", one that breaks the method's
// rules "has damaged data".
#ifndef TARNOVE_ARCHIVER_DECODE_FORMAT_DECODERS_H_
#define TARNOVE_ARCHIVER_DECODE_FORMAT_DECODERS_H_

#include <cstdint>
#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

enum class FormatMethod {
  kStored,        // the bytes as they are
  kPacked,        // ARC 3: runs of a byte as 0x90 and a count
  kSqueezed,      // ARC 4: Huffman codes of the packed bytes, ended by an end symbol
  kCrunched,      // ARC 5: 12-bit LZW whose table is placed by a hash (mid-square)
  kCrunchedRle,   // ARC 6: the same over packed bytes
  kCrunchedFast,  // ARC 7: the same with ARC 4.6's faster hash
  kCrunchedLzw,   // ARC 8: packed bytes, then 9- to 12-bit LZW as compress writes it
  kSquashed,      // ARC 9: 9- to 13-bit LZW as compress writes it, no packing
  kCrushed,       // PAK 10: LZW of 1 to 13 bits with literal flags and reuse of old codes
  kDistilled,     // PAK 11: LZ77 in an 8K window with a Huffman tree stored in front
  kZooLzw,        // ZOO 1: 9- to 13-bit LZW with clear and end codes
  kLh5,           // ZOO 2: LHA's -lh5-, LZ77 in an 8K window with Huffman blocks
  kArjLzh,        // ARJ 1 to 3: the same blocks over a 26K window
  kArjFast,       // ARJ 4: LZ77 with lengths and distances in unary-prefixed codes
  kLh6,           // LHA's -lh6-: -lh5-'s blocks over a 32K window
  kLh7,           // LHA's -lh7-: -lh5-'s blocks over a 64K window
};

// A decoder that stops once `size` bytes have come out (or at the stream's
// own end mark, where the method has one).
std::unique_ptr<Decoder> MakeFormatDecoder(FormatMethod method, uint64_t size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_FORMAT_DECODERS_H_
