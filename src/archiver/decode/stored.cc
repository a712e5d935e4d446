// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/stored.h"

#include <algorithm>
#include <cstring>

namespace tarnove::decode {

StoredDecoder::StoredDecoder(uint64_t size) : remaining_(size) {}

DecodeStep StoredDecoder::Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) {
  if (remaining_ == 0) return {0, 0, DecodeStatus::kEnd};
  size_t n = static_cast<size_t>(std::min<uint64_t>({remaining_, in.size(), out.size()}));
  if (n == 0) return {0, 0, last ? DecodeStatus::kDamaged : DecodeStatus::kMore};
  std::memcpy(out.data(), in.data(), n);
  remaining_ -= n;
  return {n, n, remaining_ == 0 ? DecodeStatus::kEnd : DecodeStatus::kMore};
}

}  // namespace tarnove::decode
