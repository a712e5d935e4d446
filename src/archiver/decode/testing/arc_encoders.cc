// SPDX-License-Identifier: GPL-2.0-or-later
#include <array>
#include <map>
#include <unordered_map>

#include "archiver/decode/testing/bit_writer.h"
#include "archiver/decode/testing/format_encoders.h"
#include "archiver/decode/testing/huffman_lengths.h"
#include "archiver/decode/testing/match_finder.h"

namespace tarnove::decode::testing_support {

// Packs bytes for tests by marking runs, by sending a Huffman tree ahead of the data, or by LZW.
// Each function takes the whole input and returns the whole stream, and keeps nothing between
// calls. The two tree packers count their symbols first, merge the lightest nodes, then write the
// tree and the codes. The LZW packers send no dictionary, so their code numbers, and their code
// widths where those grow, must change at the very step where a decoder following the stream can
// make the same change.
std::vector<uint8_t> Rle90(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < data.size();) {
    uint8_t b = data[i];
    // The marker byte never joins a run: three of them become 90 00 90 00 90 00.
    if (b == 0x90) {
      out.push_back(0x90);
      out.push_back(0);
      ++i;
      continue;
    }
    // The count includes the byte written before the marker and must fit one byte, so 300 equal
    // bytes go out as runs of 255 and 45.
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == b && run < 255) ++run;
    out.push_back(b);
    if (run >= 3) {
      out.push_back(0x90);
      out.push_back(static_cast<uint8_t>(run));
    } else if (run == 2) {
      out.push_back(b);
    }
    i += run;
  }
  return out;
}

std::vector<uint8_t> Squeeze(std::span<const uint8_t> packed) {
  constexpr int kEnd = 256;
  std::vector<uint32_t> counts(257, 0);
  for (uint8_t b : packed) ++counts[b];
  counts[kEnd] = 1;
  // With the end symbol alone, no merge would take place and the root would be a negative leaf,
  // which cannot index the nodes.
  if (packed.empty()) counts[0] = 1;  // a tree needs two leaves
  // A tree whose nodes are numbered from the root (node 0) down.
  struct Node {
    uint64_t weight;
    int child[2];  // >= 0 a node, < 0 -(symbol + 1)
  };
  std::vector<Node> build;
  std::multimap<uint64_t, int> queue;  // weight -> -(symbol + 1) or node index
  for (int s = 0; s <= kEnd; ++s) {
    // The + 1 keeps symbol 0, stored as -1, apart from node 0.
    if (counts[s] != 0) queue.insert({counts[s], -(s + 1)});
  }
  while (queue.size() > 1) {
    auto a = *queue.begin();
    queue.erase(queue.begin());
    auto b = *queue.begin();
    queue.erase(queue.begin());
    build.push_back({a.first + b.first, {a.second, b.second}});
    queue.insert({a.first + b.first, static_cast<int>(build.size() - 1)});
  }
  // Renumber so the root is node 0.
  int root = queue.begin()->second;
  std::vector<int> order = {root}, number(build.size(), -1);
  number[root] = 0;
  // `order` grows while it is walked, which numbers the nodes breadth first.
  for (size_t k = 0; k < order.size(); ++k) {
    for (int c : build[order[k]].child) {
      if (c >= 0) {
        number[c] = static_cast<int>(order.size());
        order.push_back(c);
      }
    }
  }
  std::vector<uint8_t> out;
  auto put16 = [&](int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(static_cast<int>(order.size()));
  std::vector<std::vector<int>> codes(257);  // bits from the root
  std::vector<std::pair<int, std::vector<int>>> walk = {{root, {}}};
  // Leaves go out as 16-bit two's complement, low byte first: byte 0 (-1) as FF FF, the end symbol
  // (-257) as FF FE.
  for (int n : order) {
    for (int c : build[n].child) put16(c >= 0 ? number[c] : c);
  }
  // Paths are kept as lists of bits because a lopsided tree can be deeper than an integer is wide.
  while (!walk.empty()) {
    auto [n, path] = walk.back();
    walk.pop_back();
    for (int bit = 0; bit < 2; ++bit) {
      int c = build[n].child[bit];
      std::vector<int> p = path;
      p.push_back(bit);
      if (c < 0) {
        codes[-(c + 1)] = p;
      } else {
        walk.push_back({c, p});
      }
    }
  }
  BitWriter bits;
  for (uint8_t b : packed) {
    for (int bit : codes[b]) bits.Put(static_cast<uint32_t>(bit), 1);
  }
  for (int bit : codes[kEnd]) bits.Put(static_cast<uint32_t>(bit), 1);
  std::vector<uint8_t> tail = bits.Take();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::vector<uint8_t> OldCrunch(std::span<const uint8_t> data, bool fast_hash) {
  struct Entry {
    bool used = false;
    uint16_t next = 0;
  };
  std::array<Entry, 4096> table{};
  std::unordered_map<uint32_t, uint32_t> codes;  // (prefix << 8 | byte) -> slot
  // A code is the slot its pair lands in, not a running number, so the order of insertions decides
  // the codes.
  auto insert = [&](uint16_t prefix, uint8_t byte) {
    // Prefix and byte are added, so different pairs can share a home slot. For single bytes the
    // prefix 0xFFFF wraps under the mask: byte 2 gives 1, and the fast hash puts it at 15073 &
    // 0xFFF = 2785.
    uint32_t key = uint32_t{prefix} + byte;
    uint32_t slot;
    if (fast_hash) {
      slot = ((key & 0xFFFF) * 15073u) & 0xFFF;
    } else {
      uint64_t local = (key | 0x0800) & 0xFFFF;
      slot = static_cast<uint32_t>((local * local) >> 6) & 0xFFF;
    }
    if (table[slot].used) {
      while (table[slot].next != 0) slot = table[slot].next;
      // A colliding pair goes to the first unused slot from 101 past the end of the chain,
      // wrapping at 4096, and is linked there.
      uint32_t probe = (slot + 101) & 0xFFF;
      while (table[probe].used) probe = (probe + 1) & 0xFFF;
      table[slot].next = static_cast<uint16_t>(probe);
      slot = probe;
    }
    table[slot].used = true;
    codes[uint32_t{prefix} << 8 | byte] = slot;
  };
  for (int b = 0; b < 256; ++b) insert(0xFFFF, static_cast<uint8_t>(b));
  // The 256 single bytes leave 3840 slots. Inserting must stop when they are gone, as the probe
  // for an unused slot would never end; the table then stays as it is.
  int free = 4096 - 256;
  MsbBitWriter bits;
  if (data.empty()) return {};
  uint32_t w = codes[0xFFFF00u | data[0]];
  for (size_t i = 1; i < data.size(); ++i) {
    auto it = codes.find(w << 8 | data[i]);
    if (it != codes.end()) {
      w = it->second;
      continue;
    }
    bits.Put(w, 12);
    if (free > 0) {
      insert(static_cast<uint16_t>(w), data[i]);
      --free;
    }
    w = codes[0xFFFF00u | data[i]];
  }
  bits.Put(w, 12);
  return bits.Take();
}

std::vector<uint8_t> Crush(std::span<const uint8_t> packed) {
  constexpr int kCodes = 8192, kFirst = 257;
  std::unordered_map<uint32_t, int> dict;  // (prefix << 8 | byte) -> code
  std::array<bool, 500> ring{};
  int ring_index = 0, recent = 0, size = 1, next_bump = 2, count = kFirst, prev = -1;
  bool flags = true;
  BitWriter bits;
  // With flags on, one bit tells a dictionary code from a literal and the code is sent less 256,
  // so 257 fits in the first width of 1 bit. With flags off, the width covers the whole symbol.
  auto emit = [&](int symbol) {
    if (flags) {
      if (symbol >= 256) {
        bits.Put(1, 1);
        bits.Put(static_cast<uint32_t>(symbol - 256), size);
      } else {
        bits.Put(0, 1);
        bits.Put(static_cast<uint32_t>(symbol), 8);
      }
    } else {
      bits.Put(static_cast<uint32_t>(symbol < 256 ? symbol ^ 0xFF : symbol), size);
    }
  };
  for (size_t pos = 0; pos < packed.size();) {
    int code = packed[pos];
    size_t length = 1;
    // A full dictionary is no longer searched, so each byte goes out as a literal.
    if (count < kCodes) {
      for (;;) {
        if (pos + length >= packed.size()) break;
        auto it = dict.find(static_cast<uint32_t>(code) << 8 | packed[pos + length]);
        if (it == dict.end()) break;
        code = it->second;
        ++length;
      }
    }
    emit(code);
    // The decoder's model, step by step.
    if (ring[ring_index]) --recent;
    // The ring remembers which of the last 500 codes were 256 or more; the one overwritten has
    // just left the count.
    ring[ring_index] = code >= 256;
    if (ring[ring_index]) ++recent;
    ring_index = (ring_index + 1) % 500;
    // Flags stay on while fewer than 375 of those are dictionary codes. A switch applies from the
    // next code and moves the widening point, since unflagged codes are not reduced by 256.
    bool many = recent < 375;
    if (many != flags) {
      flags = many;
      next_bump = (1 << size) - (flags ? 0 : 256);
    }
    if (count < kCodes && prev >= 0) {
      // The entry is the previous phrase plus the first byte of this one, added only after this
      // code is sent. A pair met again takes the newer number: "aaaa" sends 97, 97, 257, then 258
      // replaces 257 for "aa".
      dict[static_cast<uint32_t>(prev) << 8 | packed[pos]] = count;
      ++count;
    }
    prev = code;
    if (count - kFirst >= next_bump) {
      ++size;
      next_bump = (1 << size) - (flags ? 0 : 256);
    }
    pos += length;
  }
  emit(256);
  return bits.Take();
}

std::vector<uint8_t> Distill(std::span<const uint8_t> data) {
  static constexpr uint8_t kLengths[64] = {3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                                           6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
                                           7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                           8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  static constexpr uint8_t kCodes[64] = {
      0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05,
      0x09, 0x0d, 0x15, 0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07,
      0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27, 0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b,
      0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b, 0x0f, 0x1f, 0x2f, 0x3f,
      0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff};
  // The low distance bits grow with the position: none before 4, one from 4, two from 68, up to
  // seven from 4036.
  auto extra_bits = [](uint64_t pos) {
    int extra = 0;
    for (uint64_t bound = 0x40; extra < 7 && pos >= bound - 0x3c; bound <<= 1) ++extra;
    return extra;
  };
  struct Token {
    uint32_t symbol;
    uint32_t distance;
    size_t pos;
  };
  std::vector<Token> tokens;
  MatchFinder finder(data, 8192, 60);
  for (size_t pos = 0; pos < data.size();) {
    Match m = finder.Find(pos);
    int extra = extra_bits(pos);
    // The upper part of the distance indexes 64 codes, so the reach is 64 << extra, 8192 at most.
    if (m.length >= 3 && ((m.distance - 1) >> extra) < 64) {
      // Lengths 3 to 60 become symbols 257 to 314, above the literals and the end symbol 256.
      tokens.push_back(
          {static_cast<uint32_t>(m.length + 254), static_cast<uint32_t>(m.distance), pos});
      for (size_t k = 0; k < m.length; ++k) finder.Insert(pos + k);
      pos += m.length;
    } else {
      tokens.push_back({data[pos], 0, pos});
      finder.Insert(pos);
      ++pos;
    }
  }
  tokens.push_back({256, 0, data.size()});
  // The tree: leaves of the symbols used (two at least), pairs of entries.
  std::vector<uint32_t> counts(315, 0);
  for (const Token& t : tokens) ++counts[t.symbol];
  // Symbol 0 always gets a leaf, so that even empty input builds a pair; without one, count - 2
  // would wrap.
  if (counts[0] == 0) counts[0] = 1;
  struct Node {
    uint64_t weight;
    int child[2];  // >= 0 a pair, < 0 -(symbol + 1)
  };
  std::vector<Node> pairs;
  std::multimap<uint64_t, int> queue;
  for (int s = 0; s < 315; ++s) {
    if (counts[s] != 0) queue.insert({counts[s], -(s + 1)});
  }
  while (queue.size() > 1) {
    auto a = *queue.begin();
    queue.erase(queue.begin());
    auto b = *queue.begin();
    queue.erase(queue.begin());
    pairs.push_back({a.first + b.first, {a.second, b.second}});
    queue.insert({a.first + b.first, static_cast<int>(pairs.size() - 1)});
  }
  // The root is the last pair built, and so at entries count - 2.
  uint32_t count = static_cast<uint32_t>(pairs.size() * 2);
  std::vector<uint32_t> entries(count);
  for (size_t p = 0; p < pairs.size(); ++p) {
    for (int k = 0; k < 2; ++k) {
      int c = pairs[p].child[k];
      // Values below `count` point to a pair's first entry, the others are `count` plus a symbol.
      // Empty input gives the entries 2 and 258, for symbols 0 and 256.
      entries[2 * p + k] = c >= 0 ? static_cast<uint32_t>(2 * c) : count + (-(c + 1));
    }
  }
  std::vector<std::vector<int>> codes(315);
  std::vector<std::pair<uint32_t, std::vector<int>>> walk = {{count - 2, {}}};
  while (!walk.empty()) {
    auto [node, path] = walk.back();
    walk.pop_back();
    for (int bit = 0; bit < 2; ++bit) {
      std::vector<int> p = path;
      p.push_back(bit);
      uint32_t v = entries[node + bit];
      if (v >= count) {
        codes[v - count] = p;
      } else {
        walk.push_back({v, p});
      }
    }
  }
  // The width must hold the largest possible entry, count + 314: 9 bits for two entries.
  int width = 1;
  while ((uint32_t{1} << width) <= count + 314) ++width;
  BitWriter bits;
  bits.Put(count & 0xFF, 8);
  bits.Put(count >> 8, 8);
  bits.Put(static_cast<uint32_t>(width), 8);
  for (uint32_t e : entries) bits.Put(e, width);
  for (const Token& t : tokens) {
    for (int bit : codes[t.symbol]) bits.Put(static_cast<uint32_t>(bit), 1);
    if (t.symbol > 256) {
      // The extra bits must come from the position where the match began. At 200 they are 3, so
      // distance 150 (d = 149) splits into 18 and 5.
      int extra = extra_bits(t.pos);
      uint32_t d = t.distance - 1;
      uint32_t os = d >> extra;
      bits.Put(kCodes[os], kLengths[os]);
      bits.Put(d & ((1u << extra) - 1), extra);
    }
  }
  return bits.Take();
}

std::vector<uint8_t> ZooLzw(std::span<const uint8_t> data) {
  constexpr int kMax = 8192, kFirst = 258;
  std::unordered_map<uint32_t, int> dict;
  int enc_next = kFirst;
  // The decoder's view: its code size and next code, and whether the next
  // code it reads follows a clear.
  int size = 9, dec_next = kFirst;
  bool first = true;
  BitWriter bits;
  auto emit = [&](int code) {
    bits.Put(static_cast<uint32_t>(code), size);
    if (code == 256) {
      size = 9;
      dec_next = kFirst;
      first = true;
      return;
    }
    // The first code after a clear has no predecessor to extend, so it adds no entry.
    if (first) {
      first = false;
      return;
    }
    if (dec_next < kMax) {
      ++dec_next;
      // The decoder runs one entry behind `enc_next`, so the highest code that can follow equals
      // `dec_next`. The width therefore grows as that reaches 512, after 255 codes, and stops at
      // 13 bits.
      if (dec_next < kMax && (dec_next & (dec_next - 1)) == 0) ++size;
    }
  };
  if (!data.empty()) {
    int w = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
      auto it = dict.find(static_cast<uint32_t>(w) << 8 | data[i]);
      if (it != dict.end()) {
        w = it->second;
        continue;
      }
      emit(w);
      if (enc_next < kMax) {
        dict[static_cast<uint32_t>(w) << 8 | data[i]] = enc_next++;
      } else {
        // The clear goes out at the old width, after the phrase before it; the unmatched byte then
        // starts the new dictionary.
        emit(256);
        dict.clear();
        enc_next = kFirst;
      }
      w = data[i];
    }
    emit(w);
  }
  // Empty input yields this end code alone, in 9 bits.
  emit(257);
  return bits.Take();
}

}  // namespace tarnove::decode::testing_support
