// SPDX-License-Identifier: GPL-2.0-or-later
// Canonical Huffman codes as deflate defines them (shortest codes first,
// read from the stream first bit first), with a table for codes of up to
// kFastBits bits and a count-by-length walk for the longer ones.
#ifndef TARNOVE_ARCHIVER_DECODE_HUFFMAN_H_
#define TARNOVE_ARCHIVER_DECODE_HUFFMAN_H_

#include <array>
#include <cstdint>
#include <span>

#include "archiver/decode/bit_reader.h"

namespace tarnove::decode {

class HuffmanCode {
 public:
  static constexpr int kMaxBits = 15;
  static constexpr int kFastBits = 10;
  static constexpr int kMaxSymbols = 320;

  // False when the lengths (0 = unused) over-fill the code space; an
  // incomplete code is allowed, its unused codes fail in Decode.
  bool Build(std::span<const uint8_t> lengths);
  // 1 with the symbol, 0 when the bits run out, -1 for an unused code.
  int Decode(BitCursor* cursor, uint32_t* symbol) const;

 private:
  std::array<uint16_t, kMaxBits + 1> count_{};
  std::array<uint16_t, kMaxSymbols> symbols_{};  // by code order
  // (symbol << 4) | length for each kFastBits-bit window; 0 for none.
  std::array<uint16_t, 1 << kFastBits> fast_{};
};

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_HUFFMAN_H_
