// SPDX-License-Identifier: GPL-2.0-or-later
// The factories behind MakeFormatDecoder, one per family of methods.
// `size` is the most that may come out; kUnlimited where an outer stage
// (the 0x90 run filter) keeps the count.
#ifndef TARNOVE_ARCHIVER_DECODE_FORMAT_DECODERS_INTERNAL_H_
#define TARNOVE_ARCHIVER_DECODE_FORMAT_DECODERS_INTERNAL_H_

#include <cstdint>
#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

inline constexpr uint64_t kUnlimited = ~uint64_t{0};

// The input as it is, ending with the input (no declared size).
std::unique_ptr<Decoder> MakePassThrough();
// Expands 0x90 runs of what `inner` produces, up to `size` bytes.
std::unique_ptr<Decoder> MakeRle90Filter(std::unique_ptr<Decoder> inner, uint64_t size);
std::unique_ptr<Decoder> MakeSqueezeDecoder();
// ARC 5 to 7: `fast_hash` for 7.
std::unique_ptr<Decoder> MakeOldCrunchDecoder(bool fast_hash, uint64_t size);
// ARC 8 (`max_bits` 12, after a byte that says 12) and 9 (13, no such byte).
std::unique_ptr<Decoder> MakeCompressLzwDecoder(int max_bits, bool bits_byte, uint64_t size);
std::unique_ptr<Decoder> MakeZooLzwDecoder(uint64_t size);
std::unique_ptr<Decoder> MakeCrushDecoder();
std::unique_ptr<Decoder> MakeDistillDecoder(uint64_t size);

struct LzhParams {
  uint32_t max_distance;  // the window: 8192 for -lh5-, 26624 for ARJ
  int np;                 // position codes
  int pbit;               // bits of the count of position-code lengths
};
std::unique_ptr<Decoder> MakeLzhDecoder(const LzhParams& params, uint64_t size);
std::unique_ptr<Decoder> MakeArjFastDecoder(uint64_t size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_FORMAT_DECODERS_INTERNAL_H_
