// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/mspack/cab_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/identify.h"
#include "formats/libarchive/libarchive_reader.h"
#include "formats/testing/reader_test_util.h"

namespace tarnove::formats {
namespace {

using testing_support::Flipped;
using testing_support::HaveTool;
using testing_support::OpenWith;
using testing_support::ReadAll;
using testing_support::ReadFile;
using testing_support::RunIn;
using testing_support::SampleData;
using testing_support::ScratchDir;
using testing_support::Truncated;
using testing_support::WriteFile;

void Put(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// A cabinet of one stored file, as the format lays it out: the header
// (with `header_reserve` reserved bytes, as signed cabinets have, and the
// names of the next part when `next_part`), one folder, the file, one data
// block without a checksum.
std::string HandBuiltCab(const std::string& name, const std::string& data, int header_reserve,
                         bool next_part) {
  uint16_t flags = (header_reserve ? 0x0004 : 0) | (next_part ? 0x0002 : 0);
  std::string tail;  // after the fixed header
  if (header_reserve) {
    Put(&tail, header_reserve, 2);
    Put(&tail, 0, 1);
    Put(&tail, 0, 1);
    tail += std::string(header_reserve, 'R');
  }
  if (next_part) tail += std::string("NEXT.CAB\0DISK 2\0", 16);
  const uint32_t folder_at = 36 + tail.size();
  const uint32_t files_at = folder_at + 8;
  const uint32_t data_at = files_at + 16 + name.size() + 1;
  std::string cab = "MSCF";
  Put(&cab, 0, 4);
  Put(&cab, data_at + 8 + data.size(), 4);
  Put(&cab, 0, 4);
  Put(&cab, files_at, 4);
  Put(&cab, 0, 4);
  cab += "\x03\x01";
  Put(&cab, 1, 2);  // folders
  Put(&cab, 1, 2);  // files
  Put(&cab, flags, 2);
  Put(&cab, 0x1234, 2);
  Put(&cab, 0, 2);
  cab += tail;
  Put(&cab, data_at, 4);
  Put(&cab, 1, 2);  // one data block
  Put(&cab, 0, 2);  // stored
  Put(&cab, data.size(), 4);
  Put(&cab, 0, 4);
  Put(&cab, 0, 2);                          // folder 0
  Put(&cab, (15 << 9) | (3 << 5) | 12, 2);  // 12 March 1995
  Put(&cab, (14 << 11) | (30 << 5), 2);     // 14:30
  Put(&cab, 0x20, 2);
  cab += name + '\0';
  Put(&cab, 0, 4);  // no checksum
  Put(&cab, data.size(), 2);
  Put(&cab, data.size(), 2);
  return cab + data;
}

TEST(Cab, ReadsWhatGcabWritesAndFailsItsDamage) {
  if (!HaveTool("gcab")) GTEST_SKIP() << "gcab is not installed";
  ScratchDir scratch("cab");
  const std::string& dir = scratch.path();
  const std::string text = SampleData(60000, 7);
  WriteFile(dir + "/notes.txt", text);
  for (const char* options : {"-c", "-c -z"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(RunIn(dir, std::string("rm -f a.cab && gcab ") + options + " a.cab notes.txt"), 0);
    auto o = OpenWith(&OpenCabWithMspack, dir + "/a.cab");
    ASSERT_TRUE(o.reader) << o.problem.reason;
    EXPECT_EQ(o.reader->Format(), "CAB");
    ASSERT_EQ(o.reader->Members().size(), 1u);
    EXPECT_EQ(o.reader->Members()[0].raw_name, "notes.txt");
    EXPECT_EQ(o.reader->Members()[0].method, std::string(options).size() > 2 ? "MSZIP" : "Stored");
    EXPECT_EQ(ReadAll(*o.reader), std::vector<std::string>{text});

    const uint64_t size = ReadFile(dir + "/a.cab").size();
    auto flipped = OpenWith(&OpenCabWithMspack, Flipped(dir + "/a.cab", size / 2, dir));
    ASSERT_TRUE(flipped.reader) << flipped.problem.reason;
    EXPECT_EQ(ReadAll(*flipped.reader)[0].substr(0, 1), "!");
    if (HaveTool("cabextract")) {
      EXPECT_EQ(RunIn(dir, "cabextract -q -t a.cab >/dev/null 2>&1"), 0);
    }
    auto cut = OpenWith(&OpenCabWithMspack, Truncated(dir + "/a.cab", size - 100, dir));
    ASSERT_TRUE(cut.reader) << cut.problem.reason;
    EXPECT_EQ(ReadAll(*cut.reader)[0], "!is truncated");
  }
}

// Reserved areas in the header, as signed cabinets have them.
TEST(Cab, ReadsACabinetWithReservedAreasAndRefusesAPartOfASet) {
  ScratchDir scratch("cab");
  const std::string& dir = scratch.path();
  const std::string text = "a member of a signed cabinet\r\n";
  WriteFile(dir + "/reserve.cab", HandBuiltCab("SIGNED.TXT", text, 20, false));
  auto o = OpenWith(&OpenCabWithMspack, dir + "/reserve.cab");
  ASSERT_TRUE(o.reader) << o.problem.reason;
  ASSERT_EQ(o.reader->Members().size(), 1u);
  const Member& m = o.reader->Members()[0];
  EXPECT_EQ(m.raw_name, "SIGNED.TXT");
  EXPECT_EQ(m.dos_date, (15 << 9) | (3 << 5) | 12);
  EXPECT_EQ(m.dos_time, (14 << 11) | (30 << 5));
  EXPECT_EQ(ReadAll(*o.reader), std::vector<std::string>{text});
  if (HaveTool("cabextract")) {
    EXPECT_EQ(RunIn(dir, "cabextract -q -t reserve.cab"), 0);
  }

  WriteFile(dir + "/part.cab", HandBuiltCab("PART.TXT", text, 0, true));
  auto part = OpenWith(&OpenCabWithMspack, dir + "/part.cab");
  EXPECT_FALSE(part.reader);
  EXPECT_EQ(part.problem.reason, "is a multi-volume CAB part, which cannot be read");

  // The table of kinds opens cabinets this way.
  for (const ArchiveKind& kind : ArchiveKinds()) {
    if (std::string(kind.name) != "CAB") continue;
    auto through_table = OpenWith(kind.open, dir + "/reserve.cab");
    ASSERT_TRUE(through_table.reader) << through_table.problem.reason;
    EXPECT_EQ(ReadAll(*through_table.reader), std::vector<std::string>{text});
  }
}

// The fuzzer's find: a cabinet whose folders libmspack leaves with no
// input after a member fails, which a later member of the folder then
// reads from. Each member fails or reads; nothing reads from no file.
TEST(Cab, AMemberAfterAFailedOneOfItsFolderReadsFromNoFile) {
  const std::string cab(
      "\x4d\x53\x43\x46\x00\x00\x80\x00\x9e\x05\x00\x00\x00\x00\x7e\x79\xb9\xdb"
      "\xef\xfb\x82\x29\x00\x00\x00\x00\x03\x00\x03\x00\x00\x00\x04\x15\x00\x00"
      "\x3d\x00\x00\x00\x00\x03\x00\x00\x00\x04\xab\x65\x65\xff\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x03\x00\x63\xff\xff\xff\xff\xff\xff\xd1\xff\x7f\x00\xab\x88\x00\x00"
      "\x80\x60\x00\x00\x00\x00\x00\x00\x00\x03\x00\x63\xff\x00\x00\x04\x15\x00"
      "\x00\x00\x00\x00\x00\x00\x03\x00\xfa\xff\x01\x08\xff\xff\xff\x00\x00\xfd",
      126);
  ScratchDir scratch("cab_no_input");
  WriteFile(scratch.File("bad.cab"), cab);
  auto o = OpenWith(&OpenCabWithMspack, scratch.File("bad.cab"));
  ASSERT_TRUE(o.reader) << o.problem.reason;
  bool failed = false;
  for (const std::string& d : ReadAll(*o.reader)) failed = failed || d.substr(0, 1) == "!";
  EXPECT_TRUE(failed);
}

// A cabinet after an MZ stub (a self-extractor), as cabextract finds it:
// the first "MSCF" after the stub whose header holds, a false one before
// it passed over. Read by the table's kind and by libarchive alike.
TEST(Cab, ReadsACabinetAfterAnMzStub) {
  ScratchDir scratch("cab_sfx");
  const std::string& dir = scratch.path();
  const std::string text = "a member of a self-extracting cabinet\r\n";
  const std::string cab = HandBuiltCab("SETUP.INF", text, 0, false);
  // The stub names the signature in its code, with no cabinet after it.
  const std::string stub =
      "MZ" + std::string(3000, '\x90') + "MSCF" + std::string(40, '\0') + std::string(2000, 'x');
  WriteFile(dir + "/setup.exe", stub + cab + std::string(700, '\0'));
  const std::string head = ReadFile(dir + "/setup.exe");
  const ArchiveKind* kind = IdentifyArchive(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), head.size()),
      head.size());
  ASSERT_NE(kind, nullptr);
  EXPECT_STREQ(kind->name, "CAB");
  for (OpenFunction open : {kind->open, &OpenCabWithMspack, &OpenCab}) {
    auto o = OpenWith(open, dir + "/setup.exe");
    ASSERT_TRUE(o.reader) << o.problem.reason;
    ASSERT_EQ(o.reader->Members().size(), 1u);
    EXPECT_EQ(o.reader->Members()[0].raw_name, "SETUP.INF");
    EXPECT_EQ(ReadAll(*o.reader), std::vector<std::string>{text});
  }
  if (HaveTool("cabextract")) {
    EXPECT_EQ(RunIn(dir, "cabextract -q -t setup.exe"), 0);
  }
}

}  // namespace
}  // namespace tarnove::formats
