// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/lha/lha_reader.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "formats/testing/reader_test_util.h"

namespace tarnove::formats {
namespace {

using testing_support::Fixture;
using testing_support::Flipped;
using testing_support::HaveTool;
using testing_support::OpenWith;
using testing_support::ReadAll;
using testing_support::ReadFile;
using testing_support::RunIn;
using testing_support::ScratchDir;
using testing_support::Truncated;

std::string Sample(const std::string& name) { return Fixture("lha/testdata/" + name); }

// What lhasa's own `lha pq` prints: every member's bytes.
std::string LhasaPrint(const std::string& path) {
  // The path goes to the shell inside single quotes, so it must not hold one itself. When popen
  // fails the result is an empty string, which no sample in the table below would match.
  std::string out;
  FILE* p = popen(("lha pq '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// What one archive's only member must look like once opened; size is the unpacked length, checked
// against both the listing and the bytes read.
struct Case {
  const char* file;
  const char* name;
  const char* method;
  uint64_t size;
  uint16_t crc_bits;
};

TEST(LhaReader, ReadsEveryMethodAndHeaderLevel) {
  const Case kCases[] = {
      {"lharc113_lh0.lzh", "gpl-2.gz", "-lh0-", 6829, 16},
      {"lharc113_lh1.lzh", "gpl-2", "-lh1-", 18092, 16},
      {"lha213_lh5.lzh", "gpl-2", "-lh5-", 18092, 16},
      {"lha213_sfx.exe", "gpl-2", "-lh5-", 18092, 16},
      {"explzh_723_h2_lh6.lzh", "gpl-2", "-lh6-", 18092, 16},
      {"explzh_723_h2_lh7.lzh", "gpl-2", "-lh7-", 18092, 16},
      {"lha_os2_208_h3_lh5.lzh", "gpl-2", "-lh5-", 18092, 16},
      {"larc333_lz4.lzs", "gpl-2.gz", "-lz4-", 6829, 16},
      {"larc333_lz5.lzs", "gpl-2", "-lz5-", 18092, 16},
      {"generated_lzs_lzs.lzs", "gpl-2", "-lzs-", 18092, 16},
      {"pmarc124_pm0.pma", "gpl-2.gz", "-pm0-", 6912, 16},
      {"pmarc124_pm1.pma", "copying.txt", "-pm1-", 25284, 16},
      {"pmarc2_pm2.pma", "gpl-2.", "-pm2-", 18176, 16},
  };
  // Without the tool the loop still checks names, methods, sizes and reading; only the
  // byte-for-byte comparison drops out.
  bool lhasa = HaveTool("lha");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    auto o = OpenWith(&OpenLha, Sample(c.file));
    ASSERT_TRUE(o.reader) << o.problem.reason;
    EXPECT_EQ(o.reader->Format(), "LHA");
    // An ASSERT, since the next line indexes the first member; its failure ends the test, so later
    // archives in the table go unchecked.
    ASSERT_EQ(o.reader->Members().size(), 1u);
    const Member& m = o.reader->Members()[0];
    EXPECT_EQ(m.raw_name, c.name);
    EXPECT_EQ(m.method, c.method);
    EXPECT_EQ(m.size, c.size);
    EXPECT_EQ(m.crc_bits, c.crc_bits);
    EXPECT_GT(m.packed_size, 0u);
    std::vector<std::string> data = ReadAll(*o.reader);
    // A member that cannot be read comes back from ReadAll as "!" and the reason, so the start of
    // the text is printed to show why the size differs.
    ASSERT_EQ(data[0].size(), c.size) << data[0].substr(0, 80);
    if (lhasa) {
      EXPECT_EQ(data[0], LhasaPrint(Sample(c.file)));
      EXPECT_EQ(RunIn(".", "lha t '" + Sample(c.file) + "'"), 0);
    }
  }
  // Skipping comes last so that the checks above have already run; a failure they recorded still
  // fails the test.
  if (!lhasa) GTEST_SKIP() << "lhasa's lha is not installed: no cross-check";
}

TEST(LhaReader, ListsDatesDirectoriesAndLinks) {
  auto o = OpenWith(&OpenLha, Sample("lha213_lh5.lzh"));
  ASSERT_TRUE(o.reader);
  // Jan 1 2010, as `lha l` shows it.
  EXPECT_EQ(o.reader->Members()[0].dos_date, ((2010 - 1980) << 9) | (1 << 5) | 1);

  auto dirs = OpenWith(&OpenLha, Sample("lha213_subdir.lzh"));
  ASSERT_TRUE(dirs.reader) << dirs.problem.reason;
  bool found = false;
  for (const Member& m : dirs.reader->Members()) {
    if (m.raw_name == "subdir/subdir2/hello.txt") found = true;
  }
  EXPECT_TRUE(found);
  // substr on an empty string yields an empty string, so a member without data passes; only a
  // leading "!" counts as a failure.
  for (const std::string& d : ReadAll(*dirs.reader)) EXPECT_NE(d.substr(0, 1), "!") << d;

  auto link = OpenWith(&OpenLha, Sample("lha_unix114i_h1_symlink.lzh"));
  ASSERT_TRUE(link.reader) << link.problem.reason;
  ASSERT_EQ(link.reader->Members().size(), 1u);
  EXPECT_TRUE(link.reader->Members()[0].link);
  // Reading a link yields the path it points to as its data.
  EXPECT_EQ(ReadAll(*link.reader)[0], "target");
}

TEST(LhaReader, MacBinaryHeaderIsReadAsStored) {
  // The CRC covers the MacBinary header lhasa would strip.
  auto o = OpenWith(&OpenLha, Sample("maclha_224_l1_lh5.lzh"));
  ASSERT_TRUE(o.reader) << o.problem.reason;
  EXPECT_EQ(ReadAll(*o.reader)[0].size(), o.reader->Members()[0].size);
}

TEST(LhaReader, DamageFailsEveryWay) {
  ScratchDir scratch("lha");
  const std::string& dir = scratch.path();
  std::string lh5 = Sample("lha213_lh5.lzh");
  uint64_t size = ReadFile(lh5).size();
  // These flips must leave the archive listable, the damage showing only on reading. A changed
  // byte may stop the decoder or let it finish with wrong output that the CRC catches, so either
  // reason is accepted.
  for (uint64_t offset : {uint64_t{200}, size / 2, size - 10}) {
    SCOPED_TRACE(offset);
    auto o = OpenWith(&OpenLha, Flipped(lh5, offset, dir));
    ASSERT_TRUE(o.reader) << o.problem.reason;
    std::string data = ReadAll(*o.reader)[0];
    EXPECT_TRUE(data == "!fails CRC check" || data == "!has damaged data") << data.substr(0, 40);
  }
  // A cut file is refused on opening, before any member is read. With 10 bytes left, under the 22
  // tested for below, it is not even recognised; the longer cuts are recognised and reported as
  // truncated.
  for (uint64_t cut : {uint64_t{10}, uint64_t{40}, size / 2, size - 2}) {
    SCOPED_TRACE(cut);
    auto o = OpenWith(&OpenLha, Truncated(lh5, cut, dir));
    EXPECT_FALSE(o.reader);
    EXPECT_EQ(o.problem.reason, cut < 22 ? "is not an LHA archive" : "is truncated");
  }
  // A header whose checksum fails is no LHA header at all.
  auto header = OpenWith(&OpenLha, Flipped(lh5, 5, dir));
  EXPECT_FALSE(header.reader);
}

TEST(LhaReader, UnknownMethodIsUnreadable) {
  ScratchDir scratch("lha");
  const std::string& dir = scratch.path();
  std::string data = ReadFile(Sample("lha213_lh5.lzh"));
  // -lh5- to -lh9-: a method of the family lhasa has no decoder for. The
  // header's checksum follows the change.
  data[5] = '9';
  // The checksum in byte 1 is a plain sum of bytes, so raising one byte by 4 raises it by 4; the
  // cast keeps the low 8 bits.
  data[1] = static_cast<char>(data[1] + ('9' - '5'));
  std::string path = dir + "/lh9.lzh";
  testing_support::WriteFile(path, data);
  auto o = OpenWith(&OpenLha, path);
  // An unknown method does not stop the archive from opening: the member is listed with its
  // reason, and reading it fails with the same words.
  ASSERT_TRUE(o.reader) << o.problem.reason;
  EXPECT_EQ(o.reader->Members()[0].unreadable, "is packed with method -lh9-, which cannot be read");
  EXPECT_EQ(ReadAll(*o.reader)[0], "!is packed with method -lh9-, which cannot be read");
}

}  // namespace
}  // namespace tarnove::formats
