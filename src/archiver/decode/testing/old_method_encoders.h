// SPDX-License-Identifier: GPL-2.0-or-later
// Test-only packers for the methods of PKZIP 1.x, written plainly from the
// ZIP format description so that their output, checked by Info-ZIP and
// 7-Zip where those read the method, proves the decoders against a second
// reading of the format. Not for production: slow, and chosen for covering
// every path of the format rather than for small output.
#ifndef TARNOVE_ARCHIVER_DECODE_TESTING_OLD_METHOD_ENCODERS_H_
#define TARNOVE_ARCHIVER_DECODE_TESTING_OLD_METHOD_ENCODERS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnove::decode::testing_support {

struct ShrinkOptions {
  // Emit a partial clear (256, 2) once this many codes have been written
  // since the last one (waiting for a literal code, so that the code before
  // the clear is never one it frees); 0 clears only when the table is full.
  // A full table is cleared at once, before the next code, as PKZIP did.
  size_t clear_every = 0;
};

// Method 1. Raises the code size (256, 1) only when a code needs it.
std::vector<uint8_t> Shrink(std::span<const uint8_t> data, const ShrinkOptions& options = {});

// Methods 2 to 5 (`factor` 1 to 4): matches as DLE sequences (long ones
// with the extra length byte, far ones with the distance's high bits in V),
// DLE itself as DLE 0, and a follower set of each byte's most frequent
// successors (up to 32, so every index width occurs) over that stream.
std::vector<uint8_t> Reduce(std::span<const uint8_t> data, int factor);

// Method 6 with the window and tree count that `ImplodeFlags` gives: greedy
// matches over the whole window, long ones with the extra length byte,
// trees of code lengths up to 16 bits.
std::vector<uint8_t> Implode(std::span<const uint8_t> data, bool large_window, bool literal_tree);
uint16_t ImplodeFlags(bool large_window, bool literal_tree);

}  // namespace tarnove::decode::testing_support

#endif  // TARNOVE_ARCHIVER_DECODE_TESTING_OLD_METHOD_ENCODERS_H_
