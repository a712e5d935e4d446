// SPDX-License-Identifier: GPL-2.0-or-later
// Shrink, reduce and implode: the test-only packers' output read back in
// every slicing, cross-checked with Info-ZIP and 7-Zip where they read the
// method; hand-built streams for what no other program reads; damaged and
// truncated streams.
#include <gtest/gtest.h>

#include "archiver/decode/decode_test_util.h"
#include "archiver/decode/shannon_fano.h"
#include "archiver/decode/testing/bit_writer.h"
#include "archiver/decode/testing/old_method_encoders.h"

namespace tarnove::decode {
namespace {

using testing_support::BitWriter;

struct Sample {
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<Sample> Samples() {
  std::vector<uint8_t> runs(3000, 'a');
  runs.insert(runs.end(), 700, '\x90');
  runs.insert(runs.end(), 500, 'b');
  return {
      {"empty", {}},
      {"one byte", Bytes("x")},
      {"text", Bytes("Tarnove tests uploads. Tarnove tests uploads twice; tarnove tests.")},
      {"runs", runs},
      {"words", Words(60000, 7)},
      {"random", RandomBytes(50000, 3)},
      {"small alphabet", RandomBytes(40000, 11, 5)},
  };
}

MemberMethod Member(uint16_t method, uint16_t flags, size_t size) {
  MemberMethod m;
  m.method = method;
  m.flags = flags;
  m.uncompressed_size = size;
  return m;
}

// Reads the member in three slicings: whole, odd small slices, byte by byte.
void ExpectDecodes(const MemberMethod& member, const std::vector<uint8_t>& packed,
                   const std::vector<uint8_t>& plain) {
  struct Slicing {
    size_t in, out;
  };
  for (Slicing s : {Slicing{1 << 20, 1 << 20}, Slicing{7, 13}, Slicing{1, 1}}) {
    if (s.out == 1 && plain.size() > 20000) continue;  // byte by byte only on small members
    SCOPED_TRACE("slices in " + std::to_string(s.in) + " out " + std::to_string(s.out));
    DecodeResult r = DecodeAll(member, packed, s.in, s.out);
    EXPECT_FALSE(r.stalled);
    EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
    EXPECT_TRUE(r.data == plain) << "got " << r.data.size() << " bytes of " << plain.size();
  }
}

TEST(ShrinkTest, ReadsWhatThePackerWrites) {
  for (const Sample& sample : Samples()) {
    for (size_t clear_every : {size_t{0}, size_t{300}}) {
      SCOPED_TRACE(std::string(sample.name) + ", clear every " + std::to_string(clear_every));
      auto packed = testing_support::Shrink(sample.data, {clear_every});
      ExpectDecodes(Member(1, 0, sample.data.size()), packed, sample.data);
      auto check = CheckWithOthers(
          {testing_support::MakeMember("SAMPLE.TXT", 1, 0, packed, sample.data)}, "shrink");
      // Info-ZIP's unshrink rejects our partial clears of a table not yet
      // full: it seems to keep, as prefixes, codes that freed codes once
      // extended, which makes no difference when the table is full, where
      // PKZIP clears. 7-Zip reads both as we do.
      if (clear_every == 0) {
        EXPECT_EQ(check.unzip, 0);
      }
      EXPECT_EQ(check.sevenzip, 0);
    }
  }
}

TEST(ReduceTest, ReadsWhatThePackerWrites) {
  for (const Sample& sample : Samples()) {
    for (int factor = 1; factor <= 4; ++factor) {
      SCOPED_TRACE(std::string(sample.name) + ", factor " + std::to_string(factor));
      auto packed = testing_support::Reduce(sample.data, factor);
      ExpectDecodes(Member(static_cast<uint16_t>(1 + factor), 0, sample.data.size()), packed,
                    sample.data);
    }
  }
}

TEST(ImplodeTest, ReadsWhatThePackerWrites) {
  for (const Sample& sample : Samples()) {
    for (bool large : {false, true}) {
      for (bool literals : {false, true}) {
        SCOPED_TRACE(std::string(sample.name) + (large ? ", 8K" : ", 4K") +
                     (literals ? ", three trees" : ", two trees"));
        auto packed = testing_support::Implode(sample.data, large, literals);
        uint16_t flags = testing_support::ImplodeFlags(large, literals);
        ExpectDecodes(Member(6, flags, sample.data.size()), packed, sample.data);
        auto check = CheckWithOthers(
            {testing_support::MakeMember("SAMPLE.TXT", 6, flags, packed, sample.data)}, "implode");
        EXPECT_EQ(check.unzip, 0);
        EXPECT_EQ(check.sevenzip, 0);
      }
    }
  }
}

// Streams built bit by bit from the format's rules, for the paths of reduce
// that no other program here can check.
TEST(ReduceTest, HandBuiltStreams) {
  struct Case {
    const char* name;
    int factor;
    std::vector<std::pair<int, uint8_t>> sets;  // follower sets (byte, follower); S(0) = ...
    std::vector<uint8_t> inner;
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> far = Bytes("abcabca\x90");
  far.insert(far.end(), 131, 0);
  std::vector<uint8_t> factor4 = Bytes("xyz");
  factor4.insert(factor4.end(), 5, 0);  // 4096 back: before the start, zeros
  std::vector<Case> cases = {
      {"literals, a near copy, DLE, a long copy from before the start",
       1,
       {},
       {'a', 'b', 'c', 144, 0x01, 2, 144, 0, 144, 0xFF, 1, 0xFF},
       far},
      {"factor 4, the largest distance", 4, {}, {'x', 'y', 'z', 144, 0xF2, 0xFF}, factor4},
      {"factor 2, copy overlapping itself",
       2,
       {},
       {'q', 144, 0x3F, 2, 0},
       Bytes(std::string(69, 'q'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter bits;
    for (int j = 255; j >= 0; --j) bits.Put(0, 6);  // every follower set empty
    for (uint8_t b : c.inner) bits.Put(b, 8);
    DecodeResult r =
        DecodeAll(Member(static_cast<uint16_t>(1 + c.factor), 0, c.expected.size()), bits.Take());
    EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
    EXPECT_TRUE(r.data == c.expected);
  }
}

// Follower sets by hand: S(0) = {A} (one bit of index), S('A') = {B, C, D}
// (two bits), S('B') empty (eight raw bits).
TEST(ReduceTest, HandBuiltFollowerSets) {
  BitWriter bits;
  for (int j = 255; j >= 0; --j) {
    if (j == 'A') {
      bits.Put(3, 6);
      for (char c : {'B', 'C', 'D'}) bits.Put(static_cast<uint8_t>(c), 8);
    } else if (j == 0) {
      bits.Put(1, 6);
      bits.Put('A', 8);
    } else {
      bits.Put(0, 6);
    }
  }
  bits.Put(0, 1);  // last 0: index 0 of S(0) -> A
  bits.Put(0, 1);
  bits.Put(0, 1);  // last A: index 2 of S(A) -> D
  bits.Put(2, 2);
  bits.Put('A', 8);  // last D: S(D) empty -> eight raw bits
  bits.Put(1, 1);    // last A: not from the set -> Z
  bits.Put('Z', 8);
  bits.Put('!', 8);  // last Z: empty set -> raw
  DecodeResult r = DecodeAll(Member(2, 0, 5), bits.Take());
  EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "ADAZ!");
}

struct Method {
  const char* name;
  uint16_t method;
  uint16_t flags;
  std::vector<uint8_t> (*pack)(const std::vector<uint8_t>&);
};

std::vector<Method> Methods() {
  return {
      {"shrink", 1, 0, [](const std::vector<uint8_t>& d) { return testing_support::Shrink(d); }},
      {"reduce 1", 2, 0,
       [](const std::vector<uint8_t>& d) { return testing_support::Reduce(d, 1); }},
      {"reduce 4", 5, 0,
       [](const std::vector<uint8_t>& d) { return testing_support::Reduce(d, 4); }},
      {"implode 4K two trees", 6, 0,
       [](const std::vector<uint8_t>& d) { return testing_support::Implode(d, false, false); }},
      {"implode 8K three trees", 6, 6,
       [](const std::vector<uint8_t>& d) { return testing_support::Implode(d, true, true); }},
  };
}

// Cut, lying about the size, or garbage: always an end, never a stall, never
// more than the declared size.
TEST(OldMethodsTest, HostileStreams) {
  std::vector<uint8_t> plain = Words(6000, 5);
  for (const Method& m : Methods()) {
    SCOPED_TRACE(m.name);
    std::vector<uint8_t> packed = m.pack(plain);

    std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
    DecodeResult r = DecodeAll(Member(m.method, m.flags, plain.size()), cut, 64, 100);
    EXPECT_EQ(r.status, DecodeStatus::kDamaged);
    EXPECT_EQ(r.reason, "is truncated");
    EXPECT_FALSE(r.stalled);

    r = DecodeAll(Member(m.method, m.flags, 1000), packed);
    EXPECT_EQ(r.status, DecodeStatus::kEnd);
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), plain.begin()));
    EXPECT_EQ(r.data.size(), 1000u);

    r = DecodeAll(Member(m.method, m.flags, plain.size() + 5000), packed, 100, 77);
    EXPECT_EQ(r.status, DecodeStatus::kDamaged);
    EXPECT_FALSE(r.stalled);

    for (uint32_t seed = 1; seed <= 20; ++seed) {
      std::vector<uint8_t> bad = packed;
      for (int k = 0; k < 4; ++k) bad[(seed * 7919u * (k + 1)) % bad.size()] ^= 1 << (seed % 8);
      r = DecodeAll(Member(m.method, m.flags, plain.size()), bad, 333, 1000);
      EXPECT_NE(r.status, DecodeStatus::kMore);
      EXPECT_FALSE(r.stalled);
      EXPECT_LE(r.data.size(), plain.size());
      r = DecodeAll(Member(m.method, m.flags, 1 << 20), RandomBytes(3000, seed), 500, 4096);
      EXPECT_NE(r.status, DecodeStatus::kMore);
      EXPECT_FALSE(r.stalled);
    }
  }
}

struct BadStream {
  const char* name;
  uint16_t method;
  uint16_t flags;
  std::vector<std::pair<uint32_t, int>> fields;  // (value, bits) in order
  size_t size;
  DecodeStatus status;
  std::string output;  // when it ends
};

template <typename... T>
std::vector<std::pair<uint32_t, int>> Join(std::vector<std::pair<uint32_t, int>> a, T... rest) {
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}

TEST(OldMethodsTest, DamagedFields) {
  using F = std::vector<std::pair<uint32_t, int>>;
  F sixty_four_ones;  // a tree of 64 one-bit codes: no prefix code
  sixty_four_ones.push_back({3, 8});
  for (int i = 0; i < 4; ++i) sixty_four_ones.push_back({0xF0, 8});
  F sixty_five = {{4, 8}, {0xF5, 8}, {0xF5, 8}, {0xF5, 8}, {0xF5, 8}, {0x05, 8}};
  std::vector<BadStream> cases = {
      {"shrink: a first code that is no byte", 1, 0, {{300, 9}}, 5, DecodeStatus::kDamaged, ""},
      {"shrink: control code 256 then 7",
       1,
       0,
       {{'a', 9}, {256, 9}, {7, 9}},
       5,
       DecodeStatus::kDamaged,
       ""},
      {"shrink: code size past 13 bits",
       1,
       0,
       {{'a', 9},
        {256, 9},
        {1, 9},
        {256, 10},
        {1, 10},
        {256, 11},
        {1, 11},
        {256, 12},
        {1, 12},
        {256, 13},
        {1, 13}},
       5,
       DecodeStatus::kDamaged,
       ""},
      {"shrink: a code not yet defined", 1, 0, {{'a', 9}, {400, 9}}, 5, DecodeStatus::kDamaged, ""},
      {"shrink: the code being defined (KwKwK)",
       1,
       0,
       {{'a', 9}, {257, 9}},
       3,
       DecodeStatus::kEnd,
       "aaa"},
      {"shrink: a partial clear before any code is defined",
       1,
       0,
       {{'a', 9}, {256, 9}, {2, 9}, {'b', 9}, {257, 9}},
       4,
       DecodeStatus::kEnd,
       "abab"},
      {"reduce: a follower set of 33", 2, 0, {{33, 6}}, 5, DecodeStatus::kDamaged, ""},
      {"reduce: an index past the set", 2, 0,
       Join(F(255, {0, 6}), F{{3, 6}, {'x', 8}, {'y', 8}, {'z', 8}, {0, 1}, {3, 2}}), 5,
       DecodeStatus::kDamaged, ""},
      {"implode: a tree of 64 one-bit codes", 6, 0, Join(sixty_four_ones, sixty_four_ones), 5,
       DecodeStatus::kDamaged, ""},
      {"implode: runs past the 64 values", 6, 0, sixty_five, 5, DecodeStatus::kDamaged, ""},
      {"implode: no trees at all", 6, 4, {}, 5, DecodeStatus::kDamaged, ""},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter bits;
    for (auto [value, count] : c.fields) bits.Put(value, count);
    DecodeResult r = DecodeAll(Member(c.method, c.flags, c.size), bits.Take());
    EXPECT_EQ(r.status, c.status) << r.reason;
    EXPECT_FALSE(r.stalled);
    if (c.status == DecodeStatus::kEnd) {
      EXPECT_EQ(std::string(r.data.begin(), r.data.end()), c.output);
    }
  }
}

// The format description's own example: the stored tree 0x02 0x42 0x01
// 0x13 and the codes it lists, bit-reversed as they are read.
TEST(ImplodeTest, TheFormatsExampleTree) {
  std::vector<uint8_t> lengths;
  ASSERT_TRUE(ExpandTreeLengths(std::vector<uint8_t>{0x42, 0x01, 0x13}, 8, &lengths));
  EXPECT_EQ(lengths, (std::vector<uint8_t>{3, 3, 3, 3, 3, 2, 4, 4}));
  std::vector<uint16_t> codes;
  ASSERT_TRUE(AssignCodes(lengths, &codes));
  const char* const kRestored[] = {"101", "001", "110", "010", "100", "11", "1000", "0000"};
  for (int v = 0; v < 8; ++v) {
    std::string reversed;
    for (int b = 0; b < lengths[v]; ++b) reversed += ((codes[v] >> b) & 1) ? '1' : '0';
    EXPECT_EQ(reversed, kRestored[v]) << "value " << v;
  }
  // And the tree decodes each code, first bit first.
  ShannonFanoTree tree;
  ASSERT_TRUE(tree.Build(lengths));
  for (int v = 0; v < 8; ++v) {
    BitWriter bits;
    bits.PutCode(codes[v], lengths[v]);
    std::vector<uint8_t> bytes = bits.Take();
    for (int count : {8, 16}) {  // the bit-by-bit walk, then the table
      BitCursor cursor(bytes[0], count);
      uint32_t value = 99;
      EXPECT_EQ(tree.Decode(&cursor, &value), 1);
      EXPECT_EQ(value, static_cast<uint32_t>(v));
      EXPECT_EQ(cursor.count(), count - lengths[v]);
    }
  }
}

TEST(MakeDecoderTest, NamesWhatItCannotRead) {
  struct Case {
    uint16_t method;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {98, "is packed with PPMd (method 98), which cannot be read"},
           {99, "is packed with AES (method 99), which cannot be read"},
           {7, "is packed with method 7, which cannot be read"},
       }) {
    SCOPED_TRACE(c.method);
    std::string reason;
    EXPECT_EQ(MakeDecoder(Member(c.method, 0, 1), &reason), nullptr);
    EXPECT_EQ(reason, c.reason);
  }
  for (uint16_t method : {0, 1, 2, 3, 4, 5, 6, 8}) {
    std::string reason;
    EXPECT_NE(MakeDecoder(Member(method, 0, 1), &reason), nullptr) << method;
  }
}

}  // namespace
}  // namespace tarnove::decode
