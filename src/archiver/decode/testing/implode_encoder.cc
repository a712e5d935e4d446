// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <queue>

#include "archiver/decode/shannon_fano.h"
#include "archiver/decode/testing/bit_writer.h"
#include "archiver/decode/testing/match_finder.h"
#include "archiver/decode/testing/old_method_encoders.h"

namespace tarnove::decode::testing_support {
namespace {

struct Token {
  bool literal;
  uint8_t byte;
  uint32_t length;
  uint32_t distance;
};

// Huffman code lengths for every value (each counted once more, so all get
// a code, as the stored tree needs), halving the counts until none is over
// 16 bits.
std::vector<uint8_t> CodeLengths(std::vector<uint64_t> counts) {
  for (auto& c : counts) ++c;
  while (true) {
    const size_t n = counts.size();
    std::vector<int> parent(2 * n, -1);
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (size_t i = 0; i < n; ++i) queue.push({counts[i], static_cast<int>(i)});
    int next = static_cast<int>(n);
    while (queue.size() > 1) {
      Node a = queue.top();
      queue.pop();
      Node b = queue.top();
      queue.pop();
      parent[a.second] = parent[b.second] = next;
      queue.push({a.first + b.first, next++});
    }
    std::vector<uint8_t> lengths(n);
    bool fits = true;
    for (size_t i = 0; i < n; ++i) {
      int depth = 0;
      for (int p = parent[i]; p != -1; p = parent[p]) ++depth;
      lengths[i] = static_cast<uint8_t>(depth);
      if (depth > 16) fits = false;
    }
    if (fits) return lengths;
    for (auto& c : counts) c = (c + 1) / 2;
  }
}

// The stored form: a count byte, then runs of equal lengths (16 at most).
void PutTree(const std::vector<uint8_t>& lengths, BitWriter* bits) {
  std::vector<uint8_t> runs;
  for (size_t i = 0; i < lengths.size();) {
    size_t run = 1;
    while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
    runs.push_back(static_cast<uint8_t>(((run - 1) << 4) | (lengths[i] - 1)));
    i += run;
  }
  bits->Put(static_cast<uint32_t>(runs.size() - 1), 8);
  for (uint8_t r : runs) bits->Put(r, 8);
}

}  // namespace

uint16_t ImplodeFlags(bool large_window, bool literal_tree) {
  return static_cast<uint16_t>((large_window ? 0x0002 : 0) | (literal_tree ? 0x0004 : 0));
}

std::vector<uint8_t> Implode(std::span<const uint8_t> data, bool large_window, bool literal_tree) {
  const uint32_t min_match = literal_tree ? 3 : 2;
  const int low_bits = large_window ? 7 : 6;
  const size_t window = large_window ? 8192 : 4096;
  MatchFinder finder(data, window, min_match + 63 + 255);
  std::vector<Token> tokens;
  std::vector<uint64_t> literal_counts(256), length_counts(64), distance_counts(64);
  for (size_t pos = 0; pos < data.size();) {
    Match match = finder.Find(pos);
    if (match.length >= min_match) {
      auto length = static_cast<uint32_t>(match.length);
      auto distance = static_cast<uint32_t>(match.distance);
      tokens.push_back({false, 0, length, distance});
      ++length_counts[std::min<uint32_t>(length - min_match, 63)];
      ++distance_counts[(distance - 1) >> low_bits];
      for (size_t i = 0; i < match.length; ++i) finder.Insert(pos + i);
      pos += match.length;
    } else {
      tokens.push_back({true, data[pos], 0, 0});
      ++literal_counts[data[pos]];
      finder.Insert(pos);
      ++pos;
    }
  }

  std::vector<uint8_t> literal_lengths = CodeLengths(literal_counts);
  std::vector<uint8_t> length_lengths = CodeLengths(length_counts);
  std::vector<uint8_t> distance_lengths = CodeLengths(distance_counts);
  std::vector<uint16_t> literal_codes, length_codes, distance_codes;
  AssignCodes(literal_lengths, &literal_codes);
  AssignCodes(length_lengths, &length_codes);
  AssignCodes(distance_lengths, &distance_codes);

  BitWriter bits;
  if (literal_tree) PutTree(literal_lengths, &bits);
  PutTree(length_lengths, &bits);
  PutTree(distance_lengths, &bits);
  for (const Token& t : tokens) {
    if (t.literal) {
      bits.Put(1, 1);
      if (literal_tree) {
        bits.PutCode(literal_codes[t.byte], literal_lengths[t.byte]);
      } else {
        bits.Put(t.byte, 8);
      }
      continue;
    }
    bits.Put(0, 1);
    uint32_t d = t.distance - 1;
    bits.Put(d & ((1u << low_bits) - 1), low_bits);
    uint32_t high = d >> low_bits;
    bits.PutCode(distance_codes[high], distance_lengths[high]);
    uint32_t l = std::min<uint32_t>(t.length - min_match, 63);
    bits.PutCode(length_codes[l], length_lengths[l]);
    if (l == 63) bits.Put(t.length - min_match - 63, 8);
  }
  return bits.Take();
}

}  // namespace tarnove::decode::testing_support
