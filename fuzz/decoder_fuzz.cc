// SPDX-License-Identifier: GPL-2.0-or-later
// One libFuzzer target per decoder (the method chosen at build time): the
// input's first bytes choose the flags, the declared size and how the
// stream is sliced; the rest is the packed data. Any read or write out of
// bounds, undefined behaviour, step past its buffers, or stall (a call that
// neither ends nor makes progress once all input was given) is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archiver/decode/decoder.h"

#ifndef FUZZ_METHOD_BASE
#error "FUZZ_METHOD_BASE names the method"
#endif
#ifndef FUZZ_METHOD_SPAN
#define FUZZ_METHOD_SPAN 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnove::decode;
  if (size < 5) return 0;
  MemberMethod member;
  member.method = static_cast<uint16_t>(FUZZ_METHOD_BASE + data[0] % FUZZ_METHOD_SPAN);
  member.flags = static_cast<uint16_t>(data[1] & 0x07);
  // Up to 1 MiB declared, so a stream that inflates without end stops.
  member.uncompressed_size = ((uint64_t{data[2]} << 8 | data[3]) << 4) | (data[1] >> 4);
  member.compressed_size = size - 5;
  const size_t in_slice = 1 + data[4] % 64 * 37;
  const size_t out_slice = 1 + (data[4] >> 6) * 3000;
  data += 5;
  size -= 5;

  std::string reason;
  auto decoder = MakeDecoder(member, &reason);
  if (!decoder) return 0;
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
    if (total > member.uncompressed_size) abort();
    if (step.status != DecodeStatus::kMore) break;
    if (step.consumed == 0 && step.produced == 0) {
      if (last) abort();  // a stall with all input given
      avail = std::min(size, avail + in_slice);
    } else if (avail - pos < in_slice) {
      avail = std::min(size, pos + in_slice);
    }
  }
  return 0;
}
