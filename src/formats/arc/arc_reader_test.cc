// SPDX-License-Identifier: GPL-2.0-or-later
// ARC and PAK: archives made by Debian's arc for the methods it writes,
// archives around the test-only packers' output for the others (each
// cross-checked with nomarch or unar), and damaged, cut and foreign files.
#include "formats/arc/arc_reader.h"

#include <gtest/gtest.h>

#include "archiver/decode/testing/format_encoders.h"
#include "formats/arc/testing/arc_writer.h"
#include "formats/common/crc16.h"
#include "formats/testing/reader_test_util.h"

namespace tarnove::formats {
namespace {

using namespace testing_support;
namespace enc = decode::testing_support;

struct Sample {
  std::string name;
  std::vector<uint8_t> data;
};

std::vector<Sample> Samples() {
  std::vector<uint8_t> runs(3000, 'a');
  runs.insert(runs.end(), 700, 0x90);
  runs.insert(runs.end(), 500, 'b');
  runs.push_back(0x90);
  // Words first: unar takes an archive whose first member's packed size is
  // larger than its size for something else.
  return {
      {"WORDS.TXT", Words(60000, 7)},
      {"ONE.TXT", {'x'}},
      {"EMPTY.TXT", {}},
      {"RUNS.BIN", runs},
      {"RANDOM.BIN", RandomBytes(20000, 3)},
      {"SKEWED.BIN", Skewed(5000, 5)},
      {"TINYRUN.TXT", {'x', 'y', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'q'}},
  };
}

// Every member listed as `expected` says and read back whole.
void ExpectArchive(const std::string& path, const std::vector<Sample>& expected,
                   const std::vector<std::string>& methods) {
  auto opened = OpenWith(OpenArc, path);
  ASSERT_TRUE(opened.reader) << opened.problem.reason;
  const auto& members = opened.reader->Members();
  ASSERT_EQ(members.size(), expected.size());
  auto back = ReadAllMembers(*opened.reader);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(members[i].raw_name, expected[i].name);
    EXPECT_EQ(members[i].size, expected[i].data.size());
    EXPECT_EQ(members[i].crc, Crc16(0, expected[i].data));
    EXPECT_EQ(members[i].crc_bits, 16);
    if (!methods.empty()) {
      EXPECT_EQ(members[i].method, methods[i]);
    }
    EXPECT_TRUE(back[i].ok) << back[i].reason;
    EXPECT_TRUE(back[i].data == expected[i].data) << back[i].data.size() << " bytes";
  }
}

TEST(ArcReaderTest, ReadsWhatArcWrites) {
  ScratchDir dir("arc_real");
  std::vector<Sample> samples = Samples();
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.name < b.name; });
  std::string names;
  for (const Sample& s : samples) {
    dir.Write(s.name, s.data);
    names += " " + s.name;
  }
  // a: the best of stored, packed, squeezed and crunched (8); aq: squashed
  // where it wins; as: stored.
  for (std::string mode : {"a", "aq", "as"}) {
    SCOPED_TRACE(mode);
    std::string arc = "T" + mode + ".ARC";
    ASSERT_EQ(dir.Run("arc " + mode + " " + arc + names), 0);
    ExpectArchive(dir.File(arc), samples, {});
    EXPECT_EQ(dir.Run("nomarch -t " + arc), 0);
  }
  // The methods arc chose, and the dates it kept.
  auto opened = OpenWith(OpenArc, dir.File("Ta.ARC"));
  ASSERT_TRUE(opened.reader);
  std::vector<std::string> methods;
  for (const Member& m : opened.reader->Members()) methods.push_back(m.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"Stored", "Stored", "Stored", "Crunch", "Squeeze",
                                               "Packed", "Crunch"}));
  uint16_t date, time;
  DosTimeOf(dir.File("WORDS.TXT"), &date, &time);
  EXPECT_EQ(opened.reader->Members().back().dos_date, date);
  EXPECT_EQ(opened.reader->Members().back().dos_time, time);
  EXPECT_EQ(opened.reader->Format(), "ARC");
  auto squashed = OpenWith(OpenArc, dir.File("Taq.ARC"));
  ASSERT_TRUE(squashed.reader);
  EXPECT_EQ(squashed.reader->Members().back().method, "Squash");
}

// The methods no Debian tool writes, from the test-only packers.
TEST(ArcReaderTest, ReadsEveryMethod) {
  ScratchDir dir("arc_methods");
  struct Method {
    uint8_t number;
    std::string name;
    std::vector<uint8_t> (*pack)(std::span<const uint8_t>);
    const char* tester;  // the Debian program that reads the method, if any
  };
  std::vector<Method> methods = {
      {1, "Stored",
       [](std::span<const uint8_t> d) { return std::vector<uint8_t>(d.begin(), d.end()); },
       "nomarch -t"},
      {3, "Packed", enc::Rle90, "nomarch -t"},
      {4, "Squeeze", [](std::span<const uint8_t> d) { return enc::Squeeze(enc::Rle90(d)); },
       "nomarch -t"},
      {5, "Crunch", [](std::span<const uint8_t> d) { return enc::OldCrunch(d, false); },
       "nomarch -t"},
      {6, "Crunch", [](std::span<const uint8_t> d) { return enc::OldCrunch(enc::Rle90(d), false); },
       "nomarch -t"},
      {7, "Crunch", [](std::span<const uint8_t> d) { return enc::OldCrunch(enc::Rle90(d), true); },
       "lsar -t"},
      // unar reads memory it never set on crushed members and crashes now
      // and then, so nothing checks them but this reader.
      {10, "Crush", [](std::span<const uint8_t> d) { return enc::Crush(enc::Rle90(d)); }, nullptr},
      {11, "Distill", enc::Distill, "lsar -t"},
  };
  for (const Method& m : methods) {
    SCOPED_TRACE(m.name + " " + std::to_string(m.number));
    std::vector<ArcEntry> entries;
    std::vector<Sample> samples = Samples();
    for (const Sample& s : samples) entries.push_back({s.name, m.number, m.pack(s.data), s.data});
    std::string name = "M" + std::to_string(m.number) + ".ARC";
    dir.Write(name, MakeArc(entries));
    std::vector<std::string> names(samples.size(), m.name);
    ExpectArchive(dir.File(name), samples, names);
    if (m.number >= 10) {
      // unar fails PAK's methods on the smallest samples (one byte, a short
      // run); nothing else here reads them, so it checks the larger ones.
      std::vector<ArcEntry> large;
      for (const ArcEntry& e : entries) {
        if (e.plain.size() >= 1000) large.push_back(e);
      }
      name = "L" + name;
      dir.Write(name, MakeArc(large));
    }
    if (m.tester) {
      EXPECT_EQ(dir.Run(std::string(m.tester) + " " + name), 0);
    }
  }
}

TEST(ArcReaderTest, PakRecordsAndPadding) {
  std::vector<uint8_t> data = Words(3000, 9);
  std::vector<uint8_t> arc =
      MakeArc({{"A.TXT", 2, data, data}, {"B.TXT", 11, enc::Distill(data), data}});
  // A comment on the archive, a path for the second file, the end record,
  // then XMODEM padding.
  auto record = [&](uint8_t type, uint16_t file, const std::string& text) {
    arc.insert(arc.end(), {0xFE, type, static_cast<uint8_t>(file), static_cast<uint8_t>(file >> 8),
                           static_cast<uint8_t>(text.size()), 0, 0, 0});
    arc.insert(arc.end(), text.begin(), text.end());
  };
  record(1, 0, "Uploaded to the board");
  record(2, 1, "");  // no directory, as PAK 2.51 writes it
  record(2, 2, "DOCS");
  arc.insert(arc.end(), {0xFE, 0, 0x1A, 0x1A, 0x1A});
  ScratchDir dir("arc_pak");
  dir.Write("P.PAK", arc);
  auto opened = OpenWith(OpenArc, dir.File("P.PAK"));
  ASSERT_TRUE(opened.reader) << opened.problem.reason;
  EXPECT_EQ(opened.reader->Format(), "PAK");
  ASSERT_EQ(opened.reader->Members().size(), 2u);
  EXPECT_EQ(opened.reader->Members()[0].raw_name, "A.TXT");
  EXPECT_EQ(opened.reader->Members()[1].raw_name, "DOCS\\B.TXT");
  auto back = ReadAllMembers(*opened.reader);
  EXPECT_TRUE(back[1].ok && back[1].data == data) << back[1].reason;
  EXPECT_EQ(dir.Run("lsar -t P.PAK"), 0);
}

TEST(ArcReaderTest, DamageIsFound) {
  ScratchDir dir("arc_damage");
  std::vector<uint8_t> data = Words(20000, 4);
  dir.Write("WORDS.TXT", data);
  ASSERT_EQ(dir.Run("arc a W.ARC WORDS.TXT"), 0);
  std::vector<uint8_t> good = dir.Read("W.ARC");
  ASSERT_GT(good.size(), 1000u);

  // A flipped byte in the data: the CRC or the decoder finds it.
  for (size_t at : {size_t{40}, good.size() / 2, good.size() - 10}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0x20;
    dir.Write("BAD.ARC", bad);
    auto opened = OpenWith(OpenArc, dir.File("BAD.ARC"));
    ASSERT_TRUE(opened.reader) << opened.problem.reason;
    auto back = ReadAllMembers(*opened.reader);
    EXPECT_FALSE(back[0].ok);
    EXPECT_TRUE(back[0].reason == "fails CRC check" || back[0].reason == "has damaged data" ||
                back[0].reason == "yields less data than it declares")
        << back[0].reason;
  }

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"cut in the data", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
       "is truncated"},
      {"cut in a header", std::vector<uint8_t>(good.begin(), good.begin() + 12), "is truncated"},
      {"no end mark", std::vector<uint8_t>(good.begin(), good.end() - 2), "is truncated"},
      {"a header without its mark",
       [&] {
         auto b = good;
         b[0] = 0x1B;
         return b;
       }(),
       "has a damaged header"},
      {"data after the end",
       [&] {
         auto b = good;
         b.push_back('X');
         return b;
       }(),
       "has data after its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("CASE.ARC", c.bytes);
    auto opened = OpenWith(OpenArc, dir.File("CASE.ARC"));
    EXPECT_FALSE(opened.reader);
    EXPECT_EQ(opened.problem.reason, c.reason);
  }

  // Packed and squeezed members with no packed bytes at all (the fuzzer's
  // find: an empty input reached memcpy with no buffer behind it).
  std::vector<uint8_t> empty = MakeArc({{"P.TXT", 3, {}, {}}, {"S.TXT", 4, {}, {}}});
  dir.Write("EMPTY.ARC", empty);
  auto empties = OpenWith(OpenArc, dir.File("EMPTY.ARC"));
  ASSERT_TRUE(empties.reader);
  auto read = ReadAllMembers(*empties.reader);
  EXPECT_TRUE(read[0].ok) << read[0].reason;
  EXPECT_TRUE(read[1].ok) << read[1].reason;

  // A method of the future is named, the rest of the archive still read.
  std::vector<uint8_t> two =
      MakeArc({{"NEW.BIN", 12, {1, 2, 3}, {1, 2, 3}}, {"OLD.TXT", 2, data, data}});
  dir.Write("NEW.ARC", two);
  auto opened = OpenWith(OpenArc, dir.File("NEW.ARC"));
  ASSERT_TRUE(opened.reader);
  auto back = ReadAllMembers(*opened.reader);
  EXPECT_EQ(back[0].reason, "is packed with method 12, which cannot be read");
  EXPECT_TRUE(back[1].ok);
}

TEST(ArcReaderTest, LooksLikeArcOnlyForArc) {
  std::vector<uint8_t> data = Words(500, 1);
  std::vector<uint8_t> arc = MakeArc({{"A.TXT", 2, data, data}});
  EXPECT_TRUE(LooksLikeArc(std::span<const uint8_t>(arc.data(), 64), arc.size()));
  EXPECT_TRUE(LooksLikeArc(std::vector<uint8_t>{0x1A, 0}, 2));
  struct Case {
    std::string name;
    std::vector<uint8_t> head;
  };
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b(arc.begin(), arc.begin() + 64);
    b[at] = value;
    return b;
  };
  // Some writers keep no date (0): the rest of the header tells it, and
  // the archive reads as any other.
  for (uint16_t time : {0, 0x6000}) {
    SCOPED_TRACE(time);
    std::vector<uint8_t> undated = arc;
    undated[19] = undated[20] = 0;
    undated[21] = static_cast<uint8_t>(time);
    undated[22] = static_cast<uint8_t>(time >> 8);
    EXPECT_TRUE(LooksLikeArc(std::span<const uint8_t>(undated.data(), 64), undated.size()));
    ScratchDir dir("arc_undated");
    dir.Write("UNDATED.ARC", undated);
    auto opened = OpenWith(OpenArc, dir.File("UNDATED.ARC"));
    ASSERT_TRUE(opened.reader) << opened.problem.reason;
    EXPECT_EQ(opened.reader->Members()[0].dos_date, 0);
    EXPECT_TRUE(ReadAllMembers(*opened.reader)[0].ok);
  }
  std::vector<uint8_t> text(64, 'a');
  text[0] = 0x1A;
  std::vector<Case> cases = {
      {"text after Ctrl-Z", text},
      {"0x1A 0 with more after it", {0x1A, 0, 'P', 'K'}},
      {"method 0x55", changed(1, 0x55)},
      {"an empty name", changed(2, 0)},
      {"a control character in the name", changed(3, 7)},
      {"month 13",
       [&] {
         auto b = changed(19, 0xA1);
         b[20] = 0x5B;
         return b;
       }()},
      {"no date, and 25 o'clock",
       [&] {
         auto b = changed(19, 0);
         b[20] = 0;
         b[22] = 25 << 3;
         return b;
       }()},
      {"stored sizes that differ", changed(25, 0x99)},
      {"no mark where the next entry starts",
       [] {
         std::vector<uint8_t> d = {'h', 'i'};
         auto a = MakeArc({{"A.TXT", 2, d, d}});
         a[31] = 'Z';
         return a;
       }()},
      {"random bytes", RandomBytes(64, 77)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LooksLikeArc(c.head, 4096));
  }
}

}  // namespace
}  // namespace tarnove::formats
