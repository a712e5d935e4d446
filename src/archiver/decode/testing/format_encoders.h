// SPDX-License-Identifier: GPL-2.0-or-later
// Test-only packers for the ARC, PAK and ZOO methods that no Debian tool
// writes, written plainly from the formats' descriptions so that their
// output, read back by the decoders and cross-checked with nomarch and
// unar where those read the method, proves the decoders against a second
// reading. Slow, and chosen for covering the formats' paths rather than for
// small output.
#ifndef TARNOVE_ARCHIVER_DECODE_TESTING_FORMAT_ENCODERS_H_
#define TARNOVE_ARCHIVER_DECODE_TESTING_FORMAT_ENCODERS_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tarnove::decode::testing_support {

// ARC 3: runs of 3 to 255 of a byte as the byte, 0x90 and the count; 0x90
// itself as 0x90 0.
std::vector<uint8_t> Rle90(std::span<const uint8_t> data);
// ARC 4 over data already packed: the node tree, then the codes and the end
// symbol, low bits first.
std::vector<uint8_t> Squeeze(std::span<const uint8_t> packed);
// ARC 5 to 7 (`fast_hash` for 7): 12-bit LZW placed by ARC's hash.
std::vector<uint8_t> OldCrunch(std::span<const uint8_t> data, bool fast_hash);
// PAK 10 over packed data: only literals once the table is full, so that
// no code is ever replaced.
std::vector<uint8_t> Crush(std::span<const uint8_t> packed);
// PAK 11: greedy matches of 3 to 60 bytes in the 8K window.
std::vector<uint8_t> Distill(std::span<const uint8_t> data);
// ZOO 1: LZW of 9 to 13 bits, a clear when the table is full, the end code.
std::vector<uint8_t> ZooLzw(std::span<const uint8_t> data);
// LHA's static-Huffman blocks (-lh5-: window 8192, np 14, pbit 4), blocks of
// at most `block_tokens` symbols, greedy matches of 3 to 256 bytes.
std::vector<uint8_t> Lzh(std::span<const uint8_t> data, uint32_t window, int np, int pbit,
                         size_t block_tokens = 16384);

}  // namespace tarnove::decode::testing_support

#endif  // TARNOVE_ARCHIVER_DECODE_TESTING_FORMAT_ENCODERS_H_
