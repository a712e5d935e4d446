// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/huffman.h"

namespace tarnove::decode {

bool HuffmanCode::Build(std::span<const uint8_t> lengths) {
  if (lengths.size() > kMaxSymbols) return false;
  count_.fill(0);
  for (uint8_t length : lengths) {
    if (length > kMaxBits) return false;
    ++count_[length];
  }
  count_[0] = 0;
  int left = 1;
  for (int length = 1; length <= kMaxBits; ++length) {
    left = (left << 1) - count_[length];
    if (left < 0) return false;
  }
  std::array<uint16_t, kMaxBits + 2> offset{};
  for (int length = 1; length <= kMaxBits; ++length) {
    offset[length + 1] = offset[length] + count_[length];
  }
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) symbols_[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  // The fast table: each short code, bit-reversed as it arrives, repeated
  // over every value of the bits that follow it.
  fast_.fill(0);
  uint32_t code = 0;
  int index = 0;
  for (int length = 1; length <= kFastBits; ++length) {
    for (int k = 0; k < count_[length]; ++k, ++code, ++index) {
      uint32_t reversed = 0;
      for (int b = 0; b < length; ++b) reversed |= ((code >> b) & 1) << (length - 1 - b);
      for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << length) {
        fast_[fill] = static_cast<uint16_t>((symbols_[index] << 4) | length);
      }
    }
    code <<= 1;
  }
  return true;
}

int HuffmanCode::Decode(BitCursor* cursor, uint32_t* symbol) const {
  if (cursor->count() >= kFastBits) {
    uint16_t entry = fast_[cursor->bits() & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      uint32_t ignored;
      cursor->Take(entry & 0x0F, &ignored);
      *symbol = entry >> 4;
      return 1;
    }
  }
  // The canonical walk: at each length, the codes of that length follow
  // the first code of the length in order.
  int code = 0, first = 0, index = 0;
  for (int length = 1; length <= kMaxBits; ++length) {
    uint32_t bit;
    if (!cursor->Take(1, &bit)) return 0;
    code |= static_cast<int>(bit);
    int count = count_[length];
    if (code - first < count) {
      *symbol = symbols_[index + (code - first)];
      return 1;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

}  // namespace tarnove::decode
