// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <array>

#include "archiver/decode/testing/bit_writer.h"
#include "archiver/decode/testing/match_finder.h"
#include "archiver/decode/testing/old_method_encoders.h"

namespace tarnove::decode::testing_support {
namespace {

constexpr uint8_t kDle = 144;

int IndexBits(int n) {
  int bits = 1;
  while ((1 << bits) < n) ++bits;
  return bits;
}

// The inner stream: literals, DLE 0 for DLE, DLE V [extra] low-distance
// for a match of Len+3 bytes.
std::vector<uint8_t> InnerStream(std::span<const uint8_t> data, int factor) {
  const size_t length_mask = (1u << (8 - factor)) - 1;
  const size_t max_length = length_mask + 255 + 3;
  const size_t max_distance = ((size_t{1} << factor) - 1) * 256 + 256;
  MatchFinder finder(data, max_distance, max_length);
  std::vector<uint8_t> inner;
  size_t pos = 0;
  while (pos < data.size()) {
    Match match = finder.Find(pos);
    size_t high = match.length ? (match.distance - 1) >> 8 : 0;
    // V may not be 0 (DLE 0 is a literal DLE): a 3-byte match with a near
    // distance is written as literals.
    bool usable = match.length >= 3 && !(match.length == 3 && high == 0);
    if (!usable) {
      inner.push_back(data[pos]);
      if (data[pos] == kDle) inner.push_back(0);
      finder.Insert(pos);
      ++pos;
      continue;
    }
    size_t len = match.length - 3;
    size_t low = std::min(len, length_mask);
    inner.push_back(kDle);
    inner.push_back(static_cast<uint8_t>((high << (8 - factor)) | low));
    if (low == length_mask) inner.push_back(static_cast<uint8_t>(len - length_mask));
    inner.push_back(static_cast<uint8_t>((match.distance - 1) & 0xFF));
    for (size_t i = 0; i < match.length; ++i) finder.Insert(pos + i);
    pos += match.length;
  }
  return inner;
}

}  // namespace

std::vector<uint8_t> Reduce(std::span<const uint8_t> data, int factor) {
  std::vector<uint8_t> inner = InnerStream(data, factor);

  // Each byte's successors by frequency, the most frequent up to 32 kept.
  std::array<std::array<uint32_t, 256>, 256> counts{};
  uint8_t last = 0;
  for (uint8_t c : inner) {
    ++counts[last][c];
    last = c;
  }
  std::array<std::vector<uint8_t>, 256> sets;
  for (int j = 0; j < 256; ++j) {
    std::vector<uint8_t> followers;
    for (int c = 0; c < 256; ++c) {
      if (counts[j][c] != 0) followers.push_back(static_cast<uint8_t>(c));
    }
    std::stable_sort(followers.begin(), followers.end(),
                     [&](uint8_t a, uint8_t b) { return counts[j][a] > counts[j][b]; });
    if (followers.size() > 32) followers.resize(32);
    sets[j] = followers;
  }

  BitWriter bits;
  for (int j = 255; j >= 0; --j) {
    bits.Put(static_cast<uint32_t>(sets[j].size()), 6);
    for (uint8_t c : sets[j]) bits.Put(c, 8);
  }
  last = 0;
  for (uint8_t c : inner) {
    const std::vector<uint8_t>& set = sets[last];
    if (set.empty()) {
      bits.Put(c, 8);
    } else {
      auto found = std::find(set.begin(), set.end(), c);
      if (found == set.end()) {
        bits.Put(1, 1);
        bits.Put(c, 8);
      } else {
        bits.Put(0, 1);
        bits.Put(static_cast<uint32_t>(found - set.begin()),
                 IndexBits(static_cast<int>(set.size())));
      }
    }
    last = c;
  }
  return bits.Take();
}

}  // namespace tarnove::decode::testing_support
