// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/shannon_fano.h"

#include <algorithm>
#include <numeric>

namespace tarnove::decode {

bool ExpandTreeLengths(std::span<const uint8_t> stored, int n, std::vector<uint8_t>* lengths) {
  lengths->clear();
  for (uint8_t byte : stored) {
    int run = (byte >> 4) + 1;
    if (static_cast<int>(lengths->size()) + run > n) return false;
    lengths->insert(lengths->end(), run, static_cast<uint8_t>((byte & 0x0F) + 1));
  }
  return static_cast<int>(lengths->size()) == n;
}

bool AssignCodes(std::span<const uint8_t> lengths, std::vector<uint16_t>* codes) {
  const int n = static_cast<int>(lengths.size());
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lengths[a] < lengths[b]; });
  codes->assign(n, 0);
  uint32_t code = 0;
  uint32_t increment = 0;
  int last_length = 0;
  for (int i = n - 1; i >= 0; --i) {
    int value = order[i];
    int length = lengths[value];
    if (length < 1 || length > 16) return false;
    code += increment;
    if (length != last_length) {
      last_length = length;
      increment = uint32_t{1} << (16 - length);
    }
    // Each code must start on its own length's boundary and end by 2^16,
    // or two codes would share a prefix.
    if (code > 0xFFFF || (code & (increment - 1)) != 0) return false;
    (*codes)[value] = static_cast<uint16_t>(code >> (16 - length));
  }
  return true;
}

bool ShannonFanoTree::Build(std::span<const uint8_t> lengths) {
  std::vector<uint16_t> codes;
  if (lengths.size() > values_.size() || !AssignCodes(lengths, &codes)) return false;
  count_.fill(0);
  for (uint8_t length : lengths) ++count_[length];
  uint16_t offset = 0;
  for (int length = 1; length <= 16; ++length) {
    offset_[length] = offset;
    offset += count_[length];
    first_[length] = 0xFFFF;
  }
  // Within one length the codes run consecutively, so each value's place is
  // its code less the smallest of its length.
  for (size_t v = 0; v < lengths.size(); ++v) {
    first_[lengths[v]] = std::min(first_[lengths[v]], codes[v]);
  }
  for (size_t v = 0; v < lengths.size(); ++v) {
    int length = lengths[v];
    values_[offset_[length] + (codes[v] - first_[length])] = static_cast<uint16_t>(v);
  }
  // The first bit read is a code's high bit, so the table is indexed by the
  // code reversed, repeated over every value of the bits after it.
  fast_.fill(0);
  for (size_t v = 0; v < lengths.size(); ++v) {
    int length = lengths[v];
    if (length > kFastBits) continue;
    uint32_t reversed = 0;
    for (int b = 0; b < length; ++b) reversed |= ((codes[v] >> b) & 1u) << (length - 1 - b);
    for (uint32_t i = reversed; i < fast_.size(); i += 1u << length) {
      fast_[i] = static_cast<uint16_t>((v << 5) | length);
    }
  }
  return true;
}

int ShannonFanoTree::Decode(BitCursor* cursor, uint32_t* value) const {
  if (cursor->count() >= kFastBits) {
    uint16_t entry = fast_[cursor->bits() & (fast_.size() - 1)];
    if (entry != 0) {
      uint32_t ignored;
      cursor->Take(entry & 0x1F, &ignored);
      *value = entry >> 5;
      return 1;
    }
  }
  uint32_t code = 0;
  for (int length = 1; length <= 16; ++length) {
    uint32_t bit;
    if (!cursor->Take(1, &bit)) return 0;
    code = (code << 1) | bit;
    if (count_[length] != 0 && code >= first_[length] && code - first_[length] < count_[length]) {
      *value = values_[offset_[length] + (code - first_[length])];
      return 1;
    }
  }
  return -1;
}

}  // namespace tarnove::decode
