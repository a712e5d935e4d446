// SPDX-License-Identifier: GPL-2.0-or-later
// ARJ: archives made by Debian's arj with every method, damaged, cut,
// multi-volume and garbled ones, and files that are not ARJ.
#include "formats/arj/arj_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "formats/testing/reader_test_util.h"

namespace tarnove::formats {
namespace {

using namespace testing_support;

// Runs the installed arj program in a scratch directory and checks the reader against the archives
// it makes. Good archives are compared with the samples they were made from, field by field and
// byte by byte. Damaged ones are copies of a good archive with a byte changed, cut or added, and
// the exact reason given is checked. The tests thus need arj on the machine, and each stops early
// if it cannot make its archive.
struct Sample {
  std::string name;
  std::vector<uint8_t> data;
};

// The order matters: files go to arj in this order and members are compared with samples by index.
// The set covers no data, a single byte, data that hardly packs and a run of over 64 KiB.
std::vector<Sample> Samples() {
  std::vector<uint8_t> runs(70000, 'a');
  runs.insert(runs.end(), 5000, 'b');
  return {
      {"EMPTY.TXT", {}},
      {"ONE.TXT", {'x'}},
      {"RANDOM.BIN", RandomBytes(40000, 3)},
      {"RUNS.BIN", runs},
      {"SKEWED.BIN", Skewed(30000, 5)},
      {"WORDS.TXT", Words(300000, 7)},
  };
}

// Computed with zlib from the plain data, so the expected value does not come from the archive
// under test.
uint32_t Crc32(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Each name has a blank before it, so the result can follow the archive's name directly.
std::string Names(const std::vector<Sample>& samples) {
  std::string names;
  for (const Sample& s : samples) names += " " + s.name;
  return names;
}

TEST(ArjReaderTest, ReadsEveryMethodArjWrites) {
  ScratchDir dir("arj_methods");
  std::vector<Sample> samples = Samples();
  for (const Sample& s : samples) dir.Write(s.name, s.data);
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    std::string arj = "M" + std::to_string(method) + ".ARJ";
    ASSERT_EQ(dir.Run("arj a -y -m" + std::to_string(method) + " " + arj + Names(samples)), 0);
    // arj checks its own archive first, which tells a bad archive from a fault in the reader.
    EXPECT_EQ(dir.Run("arj t " + arj), 0);
    auto opened = OpenWith(OpenArj, dir.File(arj));
    ASSERT_TRUE(opened.reader) << opened.problem.reason;
    const auto& members = opened.reader->Members();
    ASSERT_EQ(members.size(), samples.size());
    auto back = ReadAllMembers(*opened.reader);
    for (size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(samples[i].name);
      EXPECT_EQ(members[i].raw_name, samples[i].name);
      EXPECT_EQ(members[i].size, samples[i].data.size());
      EXPECT_EQ(members[i].crc, Crc32(samples[i].data));
      EXPECT_EQ(members[i].crc_bits, 32);
      uint16_t date, time;
      DosTimeOf(dir.File(samples[i].name), &date, &time);
      EXPECT_EQ(members[i].dos_date, date);
      EXPECT_EQ(members[i].dos_time, time);
      // arj stores what it cannot pack smaller.
      if (members[i].packed_size < members[i].size) {
        EXPECT_EQ(members[i].method, method == 0 ? "Stored" : "ARJ " + std::to_string(method));
      }
      EXPECT_TRUE(back[i].ok) << back[i].reason;
      EXPECT_TRUE(back[i].data == samples[i].data) << back[i].data.size() << " bytes";
    }
    EXPECT_EQ(opened.reader->Format(), "ARJ");
  }
}

TEST(ArjReaderTest, DamageIsFound) {
  ScratchDir dir("arj_damage");
  std::vector<uint8_t> data = Words(100000, 4);
  dir.Write("WORDS.TXT", data);
  // One method for each of the reader's two unpacking decoders: 1 goes to kArjLzh, 4 to kArjFast.
  for (int method : {1, 4}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(dir.Run("arj a -y -m" + std::to_string(method) + " W.ARJ WORDS.TXT"), 0);
    std::vector<uint8_t> good = dir.Read("W.ARJ");
    // arj's `a` adds to an archive that exists, so the file is removed to let the next method
    // start a new one.
    std::filesystem::remove(dir.File("W.ARJ"));
    // The 4 is the empty end header, an id and a zero size. Counting back from the end avoids
    // working out how long the headers are.
    size_t data_start = good.size() - 4 - 5000;  // well inside the packed data
    for (size_t at : {data_start - 8000, data_start, good.size() - 100}) {
      SCOPED_TRACE(at);
      std::vector<uint8_t> bad = good;
      bad[at] ^= 0x10;
      dir.Write("BAD.ARJ", bad);
      auto opened = OpenWith(OpenArj, dir.File("BAD.ARJ"));
      // Opening must still succeed, as packed data is not looked at until the member is read.
      ASSERT_TRUE(opened.reader) << opened.problem.reason;
      auto back = ReadAllMembers(*opened.reader);
      EXPECT_FALSE(back[0].ok);
      EXPECT_TRUE(back[0].reason == "fails CRC check" || back[0].reason == "has damaged data")
          << back[0].reason;
    }
    struct Case {
      std::string name;
      std::vector<uint8_t> bytes;
      std::string reason;
    };
    auto flipped = [&](size_t at) {
      auto b = good;
      b[at] ^= 1;
      return b;
    };
    // All of these must fail while opening, before there is a reader. Without its last 4 bytes the
    // file ends where ReadHeader expects another id, hence truncated rather than damaged. Byte 10
    // is the main header's type field, but the CRC catches the flip before the type is examined.
    std::vector<Case> cases = {
        {"cut in the data", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
         "is truncated"},
        {"cut before the end header", std::vector<uint8_t>(good.begin(), good.end() - 4),
         "is truncated"},
        {"a flipped bit in the main header", flipped(10), "has a damaged header"},
        {"a flipped bit in the file's name", flipped(good.size() / 2 > 80 ? 80 : 10),
         "has a damaged header"},
        {"data after the end",
         [&] {
           auto b = good;
           // The byte must not be one the reader takes for padding; a 0 here would be accepted.
           b.push_back('X');
           return b;
         }(),
         "has data after its end"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      dir.Write("CASE.ARJ", c.bytes);
      auto opened = OpenWith(OpenArj, dir.File("CASE.ARJ"));
      EXPECT_FALSE(opened.reader);
      EXPECT_EQ(opened.problem.reason, c.reason);
    }
  }
}

TEST(ArjReaderTest, MultiVolumeAndGarbledFailClosed) {
  ScratchDir dir("arj_volumes");
  // Random data keeps its size when packed, so 60000 bytes in volumes of 20K (20480 bytes) need at
  // least three parts.
  dir.Write("RANDOM.BIN", RandomBytes(60000, 8));
  dir.Write("WORDS.TXT", Words(20000, 2));
  ASSERT_EQ(dir.Run("arj a -y -v20K V.ARJ RANDOM.BIN"), 0);
  int parts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename();
    // Skips the input files, which lie in the same directory as the volumes.
    if (name.rfind("V.", 0) != 0) continue;
    SCOPED_TRACE(name);
    ++parts;
    auto opened = OpenWith(OpenArj, entry.path());
    EXPECT_FALSE(opened.reader);
    EXPECT_EQ(opened.problem.fault, Fault::kUnsupported);
    EXPECT_EQ(opened.problem.reason, "is a multi-volume ARJ part, which cannot be read");
  }
  // Guards against the loop passing because it found no volumes to check.
  EXPECT_GE(parts, 3);

  ASSERT_EQ(dir.Run("arj a -y -gsecret G.ARJ WORDS.TXT"), 0);
  auto opened = OpenWith(OpenArj, dir.File("G.ARJ"));
  ASSERT_TRUE(opened.reader) << opened.problem.reason;
  ASSERT_EQ(opened.reader->Members().size(), 1u);
  EXPECT_EQ(opened.reader->Members()[0].unreadable, "is encrypted");
  std::string reason;
  // The null sink is not reached: Read returns the stored reason before it makes a decoder.
  EXPECT_FALSE(opened.reader->Read(0, nullptr, &reason));
  EXPECT_EQ(reason, "is encrypted");
}

TEST(ArjReaderTest, LooksLikeArjOnlyForArj) {
  ScratchDir dir("arj_looks");
  dir.Write("A.TXT", Words(100, 1));
  ASSERT_EQ(dir.Run("arj a -y A.ARJ A.TXT"), 0);
  std::vector<uint8_t> arj = dir.Read("A.ARJ");
  EXPECT_TRUE(LooksLikeArj(arj, arj.size()));
  std::vector<uint8_t> header_crc = arj;
  // Byte 12 lies inside the basic header, at offset 8, so the id and size stay valid and the CRC
  // no longer matches.
  header_crc[12] ^= 1;
  std::vector<uint8_t> id_only = RandomBytes(3000, 3);
  id_only[0] = 0x60;
  id_only[1] = 0xEA;
  // A size of 40 is in range and its 48 bytes fit in the 3000 given, so these random bytes get
  // past the id and length checks and are left for the CRC to refuse.
  id_only[2] = 40;
  id_only[3] = 0;
  for (const auto& head : {header_crc, id_only, RandomBytes(3000, 5), Words(3000, 4)}) {
    EXPECT_FALSE(LooksLikeArj(head, head.size()));
  }
}

}  // namespace
}  // namespace tarnove::formats
