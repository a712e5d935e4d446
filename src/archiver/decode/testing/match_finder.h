// SPDX-License-Identifier: GPL-2.0-or-later
// Longest-match search for the test-only packers: chains of earlier
// positions by their first bytes, searched in full up to a bound.
#ifndef TARNOVE_ARCHIVER_DECODE_TESTING_MATCH_FINDER_H_
#define TARNOVE_ARCHIVER_DECODE_TESTING_MATCH_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tarnove::decode::testing_support {

struct Match {
  size_t length = 0;
  size_t distance = 0;
};

class MatchFinder {
 public:
  MatchFinder(std::span<const uint8_t> data, size_t window, size_t max_length)
      : data_(data), window_(window), max_length_(max_length) {}

  // The longest match at `pos` (of two bytes or more) within the window.
  // Positions must be given in order, each once, through Insert.
  Match Find(size_t pos) const {
    Match best;
    if (pos + 2 > data_.size()) return best;
    auto it = heads_.find(Key(pos));
    if (it == heads_.end()) return best;
    int tries = 0;
    for (auto p = it->second.rbegin(); p != it->second.rend() && tries < 256; ++p, ++tries) {
      size_t distance = pos - *p;
      if (distance > window_) break;
      size_t length = 0;
      while (length < max_length_ && pos + length < data_.size() &&
             data_[*p + length] == data_[pos + length]) {
        ++length;
      }
      if (length > best.length) best = {length, distance};
    }
    return best;
  }
  void Insert(size_t pos) {
    if (pos + 2 <= data_.size()) heads_[Key(pos)].push_back(pos);
  }

 private:
  uint32_t Key(size_t pos) const { return (uint32_t{data_[pos]} << 8) | data_[pos + 1]; }

  std::span<const uint8_t> data_;
  size_t window_;
  size_t max_length_;
  std::unordered_map<uint32_t, std::vector<size_t>> heads_;
};

}  // namespace tarnove::decode::testing_support

#endif  // TARNOVE_ARCHIVER_DECODE_TESTING_MATCH_FINDER_H_
