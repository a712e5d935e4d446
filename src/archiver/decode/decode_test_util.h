// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers shared by the decoders' tests: a whole member run through a
// decoder in chosen input and output slices, sample data, and the ZIP
// cross-checks with Info-ZIP and 7-Zip.
#ifndef TARNOVE_ARCHIVER_DECODE_DECODE_TEST_UTIL_H_
#define TARNOVE_ARCHIVER_DECODE_DECODE_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/decode/decoder.h"
#include "archiver/decode/testing/zip_writer.h"

namespace tarnove::decode {

struct DecodeResult {
  DecodeStatus status = DecodeStatus::kMore;
  std::vector<uint8_t> data;
  std::string reason;
  bool stalled = false;  // the decoder neither ended nor made progress
};

// Decodes `packed` as `member` says, giving at most `in_slice` new bytes and
// `out_slice` bytes of room per call.
DecodeResult DecodeAll(const MemberMethod& member, const std::vector<uint8_t>& packed,
                       size_t in_slice = 1 << 20, size_t out_slice = 1 << 20);
// The same through a decoder made by the caller.
DecodeResult DecodeWith(Decoder& decoder, const std::vector<uint8_t>& packed,
                        size_t in_slice = 1 << 20, size_t out_slice = 1 << 20);

std::vector<uint8_t> Bytes(const std::string& text);
// xz of `plain` with a dictionary of `dictionary` bytes, one block, as xz
// writes it (no sizes in the block header).
std::vector<uint8_t> XzOf(const std::vector<uint8_t>& plain, uint32_t dictionary);
// The same stream with the dictionary its block header declares set to
// LZMA2's `code` (2^(code/2 + 12), 1.5 times that for an odd code), the
// header's CRC made to fit: the data decode the same with any larger one.
std::vector<uint8_t> WithXzDictionaryCode(std::vector<uint8_t> xz, uint8_t code);
// Sample inputs that reach every path of the old methods: random bytes
// (full LZW tables, far matches), text, runs, DLE bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet = 256);
std::vector<uint8_t> Words(size_t n, uint32_t seed);

// Writes `members` as a ZIP file and returns the exit statuses of
// `unzip -tqq` and `7zz t` on it.
struct CrossCheck {
  int unzip = -1;
  int sevenzip = -1;
};
CrossCheck CheckWithOthers(const std::vector<testing_support::PackedMember>& members,
                           const std::string& name);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_DECODE_TEST_UTIL_H_
