// SPDX-License-Identifier: GPL-2.0-or-later
// One libFuzzer target per decoder of the ARC, PAK, ZOO and ARJ methods
// (chosen at build time by FUZZ_FORMAT_METHOD, a decode::FormatMethod): the
// first bytes choose the declared size and the slicing, the rest is the
// packed data. A read or write out of bounds, undefined behaviour, a step
// past the buffers, output past the declared size, or a stall with all
// input given is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archiver/decode/format_decoders.h"

#ifndef FUZZ_FORMAT_METHOD
#error "FUZZ_FORMAT_METHOD names the method"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnove::decode;
  if (size < 4) return 0;
  // Up to 1 MiB declared, so a stream that expands without end stops.
  uint64_t declared = (uint64_t{data[0]} << 8 | data[1]) << 4;
  const size_t in_slice = 1 + data[2] % 64 * 37;
  const size_t out_slice = 1 + data[3] % 16 * 1500;
  data += 4;
  size -= 4;
  auto decoder = MakeFormatDecoder(static_cast<FormatMethod>(FUZZ_FORMAT_METHOD), declared);
  std::vector<uint8_t> out(out_slice);
  size_t pos = 0, avail = std::min(size, in_slice);
  uint64_t total = 0;
  while (true) {
    bool last = avail == size;
    std::span<const uint8_t> in(data + pos, avail - pos);
    DecodeStep step = decoder->Decode(in, last, out);
    if (step.consumed > in.size() || step.produced > out.size()) abort();
    pos += step.consumed;
    total += step.produced;
    if (total > declared) abort();
    if (step.status != DecodeStatus::kMore) break;
    if (step.consumed == 0 && step.produced == 0) {
      if (last) abort();
      avail = std::min(size, avail + in_slice);
    } else if (avail - pos < in_slice) {
      avail = std::min(size, pos + in_slice);
    }
  }
  return 0;
}
