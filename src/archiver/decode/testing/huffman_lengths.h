// SPDX-License-Identifier: GPL-2.0-or-later
// Huffman code lengths for the test-only packers, at most `max_bits` long
// (the counts are flattened until they fit).
#ifndef TARNOVE_ARCHIVER_DECODE_TESTING_HUFFMAN_LENGTHS_H_
#define TARNOVE_ARCHIVER_DECODE_TESTING_HUFFMAN_LENGTHS_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace tarnove::decode::testing_support {

// Lengths for the symbols of non-zero count; a lone symbol gets length 1.
inline std::vector<uint8_t> HuffmanLengths(std::vector<uint32_t> counts, int max_bits) {
  std::vector<uint8_t> lengths(counts.size(), 0);
  for (;;) {
    struct Node {
      uint64_t weight;
      int left, right;  // -1 for a leaf
      int symbol;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (size_t s = 0; s < counts.size(); ++s) {
      if (counts[s] == 0) continue;
      nodes.push_back({counts[s], -1, -1, static_cast<int>(s)});
      queue.push({counts[s], static_cast<int>(nodes.size() - 1)});
    }
    if (nodes.empty()) return lengths;
    if (nodes.size() == 1) {
      lengths[nodes[0].symbol] = 1;
      return lengths;
    }
    while (queue.size() > 1) {
      auto [wa, a] = queue.top();
      queue.pop();
      auto [wb, b] = queue.top();
      queue.pop();
      nodes.push_back({wa + wb, a, b, -1});
      queue.push({wa + wb, static_cast<int>(nodes.size() - 1)});
    }
    int deepest = 0;
    std::vector<std::pair<int, int>> stack = {{queue.top().second, 0}};
    while (!stack.empty()) {
      auto [n, depth] = stack.back();
      stack.pop_back();
      if (nodes[n].left < 0) {
        lengths[nodes[n].symbol] = static_cast<uint8_t>(depth);
        deepest = std::max(deepest, depth);
      } else {
        stack.push_back({nodes[n].left, depth + 1});
        stack.push_back({nodes[n].right, depth + 1});
      }
    }
    if (deepest <= max_bits) return lengths;
    for (auto& c : counts) {
      if (c != 0) c = (c + 1) / 2;
    }
  }
}

// Canonical codes for `lengths`: shorter first, one length in symbol order.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  uint32_t code = 0;
  for (int length = 1; length <= 32; ++length) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) codes[s] = code++;
    }
    code <<= 1;
  }
  return codes;
}

// Bits written high bit first, as LHA, ARJ and ARC's old crunch read them.
class MsbBitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used_));
      used_ = (used_ + 1) % 8;
    }
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

}  // namespace tarnove::decode::testing_support

#endif  // TARNOVE_ARCHIVER_DECODE_TESTING_HUFFMAN_LENGTHS_H_
