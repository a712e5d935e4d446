// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/testing/format_encoders.h"
#include "archiver/decode/testing/huffman_lengths.h"
#include "archiver/decode/testing/match_finder.h"

namespace tarnove::decode::testing_support {
namespace {

constexpr int kNc = 510, kNt = 19;

struct Token {
  uint32_t c;         // a byte, or 253 + length
  uint32_t position;  // distance - 1, for a match
};

int BitLength(uint32_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// A set of lengths as LHA writes the small tables: n, then each length in
// 3 bits (7 and up as 7 and more one bits, a zero), with a 2-bit count of
// zeros after the third where `special`; a lone symbol as n = 0 and it.
void WritePtLengths(MsbBitWriter* bits, const std::vector<uint8_t>& lengths, int nbit, int special,
                    int lone) {
  if (lone >= 0) {
    bits->Put(0, nbit);
    bits->Put(static_cast<uint32_t>(lone), nbit);
    return;
  }
  int n = static_cast<int>(lengths.size());
  while (n > 0 && lengths[n - 1] == 0) --n;
  bits->Put(static_cast<uint32_t>(n), nbit);
  for (int i = 0; i < n;) {
    int k = lengths[i++];
    if (k <= 6) {
      bits->Put(static_cast<uint32_t>(k), 3);
    } else {
      bits->Put((1u << (k - 3)) - 2, k - 3);
    }
    if (i == special) {
      while (i < 6 && i < n && lengths[i] == 0) ++i;
      bits->Put(static_cast<uint32_t>(i - special), 2);
    }
  }
}

// A lone symbol, or -1.
int Lone(const std::vector<uint32_t>& counts) {
  int lone = -1;
  for (size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] == 0) continue;
    if (lone >= 0) return -1;
    lone = static_cast<int>(s);
  }
  return lone;
}

// The code-length sequence of the main table as the t-code symbols it is
// sent in: (symbol, extra bits, extra count).
struct TSymbol {
  uint32_t symbol, extra;
  int extra_bits;
};
std::vector<TSymbol> CLengthSymbols(const std::vector<uint8_t>& c_len) {
  int n = kNc;
  while (n > 0 && c_len[n - 1] == 0) --n;
  std::vector<TSymbol> out;
  for (int i = 0; i < n;) {
    int k = c_len[i++];
    if (k != 0) {
      out.push_back({static_cast<uint32_t>(k + 2), 0, 0});
      continue;
    }
    int count = 1;
    while (i < n && c_len[i] == 0) {
      ++i;
      ++count;
    }
    if (count <= 2) {
      for (int z = 0; z < count; ++z) out.push_back({0, 0, 0});
    } else if (count <= 18) {
      out.push_back({1, static_cast<uint32_t>(count - 3), 4});
    } else if (count == 19) {
      out.push_back({0, 0, 0});
      out.push_back({1, 15, 4});
    } else {
      out.push_back({2, static_cast<uint32_t>(count - 20), 9});
    }
  }
  return out;
}

void WriteBlock(MsbBitWriter* bits, const std::vector<Token>& tokens, int np, int pbit) {
  std::vector<uint32_t> c_count(kNc, 0), p_count(np, 0);
  for (const Token& t : tokens) {
    ++c_count[t.c];
    if (t.c >= 256) ++p_count[BitLength(t.position)];
  }
  int c_lone = Lone(c_count);
  std::vector<uint8_t> c_len = HuffmanLengths(c_count, 16);
  std::vector<uint32_t> c_code = CanonicalCodes(c_len);
  int p_lone = Lone(p_count);
  bool any_match = false;
  for (uint32_t n : p_count) any_match = any_match || n != 0;
  if (!any_match) p_lone = 0;
  std::vector<uint8_t> p_len = HuffmanLengths(p_count, 16);
  std::vector<uint32_t> p_code = CanonicalCodes(p_len);

  bits->Put(static_cast<uint32_t>(tokens.size()), 16);
  if (c_lone >= 0) {
    // The t table is unused; a lone t symbol of 0.
    WritePtLengths(bits, {}, 5, 3, 0);
    bits->Put(0, 9);
    bits->Put(static_cast<uint32_t>(c_lone), 9);
  } else {
    std::vector<TSymbol> ts = CLengthSymbols(c_len);
    std::vector<uint32_t> t_count(kNt, 0);
    for (const TSymbol& t : ts) ++t_count[t.symbol];
    int t_lone = Lone(t_count);
    std::vector<uint8_t> t_len = HuffmanLengths(t_count, 16);
    std::vector<uint32_t> t_code = CanonicalCodes(t_len);
    WritePtLengths(bits, t_len, 5, 3, t_lone);
    int n = kNc;
    while (n > 0 && c_len[n - 1] == 0) --n;
    bits->Put(static_cast<uint32_t>(n), 9);
    for (const TSymbol& t : ts) {
      if (t_lone < 0) bits->Put(t_code[t.symbol], t_len[t.symbol]);
      bits->Put(t.extra, t.extra_bits);
    }
  }
  WritePtLengths(bits, p_len, pbit, -1, p_lone);
  for (const Token& t : tokens) {
    if (c_lone < 0) bits->Put(c_code[t.c], c_len[t.c]);
    if (t.c < 256) continue;
    int j = BitLength(t.position);
    if (p_lone < 0) bits->Put(p_code[j], p_len[j]);
    if (j > 1) bits->Put(t.position - (1u << (j - 1)), j - 1);
  }
}

}  // namespace

std::vector<uint8_t> Lzh(std::span<const uint8_t> data, uint32_t window, int np, int pbit,
                         size_t block_tokens) {
  std::vector<Token> tokens;
  MatchFinder finder(data, window, 256);
  for (size_t pos = 0; pos < data.size();) {
    Match m = finder.Find(pos);
    if (m.length >= 3) {
      tokens.push_back(
          {static_cast<uint32_t>(253 + m.length), static_cast<uint32_t>(m.distance - 1)});
      for (size_t k = 0; k < m.length; ++k) finder.Insert(pos + k);
      pos += m.length;
    } else {
      tokens.push_back({data[pos], 0});
      finder.Insert(pos);
      ++pos;
    }
  }
  MsbBitWriter bits;
  for (size_t i = 0; i < tokens.size(); i += block_tokens) {
    size_t n = std::min(block_tokens, tokens.size() - i);
    WriteBlock(&bits, std::vector<Token>(tokens.begin() + i, tokens.begin() + i + n), np, pbit);
  }
  return bits.Take();
}

}  // namespace tarnove::decode::testing_support
