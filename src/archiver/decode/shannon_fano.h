// SPDX-License-Identifier: GPL-2.0-or-later
// The Shannon-Fano trees of implode: bit lengths stored as runs, codes
// assigned from the longest length down as the ZIP format describes, read
// from the stream first bit first. Shared by the decoder and the test-only
// encoder, which must agree on the codes.
#ifndef TARNOVE_ARCHIVER_DECODE_SHANNON_FANO_H_
#define TARNOVE_ARCHIVER_DECODE_SHANNON_FANO_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "archiver/decode/bit_reader.h"

namespace tarnove::decode {

// Expands a stored tree (the bytes after its count byte: each holds a run
// count - 1 in the high nibble and a bit length - 1 in the low one) into
// exactly `n` bit lengths. False when the runs do not add up to `n`.
bool ExpandTreeLengths(std::span<const uint8_t> stored, int n, std::vector<uint8_t>* lengths);

// Each value's code as the format assigns it, the first bit to be read in
// the code's high bit of `length` bits. False when the lengths give no
// prefix code (codes that overlap or run past 16 bits).
bool AssignCodes(std::span<const uint8_t> lengths, std::vector<uint16_t>* codes);

class ShannonFanoTree {
 public:
  // False when the lengths give no prefix code.
  bool Build(std::span<const uint8_t> lengths);
  // One value from `cursor`: 1 on success, 0 when the bits run out, -1 on a
  // code that names no value.
  int Decode(BitCursor* cursor, uint32_t* value) const;

 private:
  std::array<uint16_t, 17> first_{};   // smallest code of each length
  std::array<uint16_t, 17> count_{};   // codes of each length
  std::array<uint16_t, 17> offset_{};  // where a length's values begin in values_
  std::array<uint16_t, 256> values_{};
  // (value << 5) | length for each kFastBits bits as they arrive, for the
  // codes that short; 0 for a longer code.
  static constexpr int kFastBits = 9;
  std::array<uint16_t, 1 << kFastBits> fast_{};
};

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_SHANNON_FANO_H_
