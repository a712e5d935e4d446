// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "archiver/archiver.h"
#include "archiver/commands.h"
#include "archiver/decode/testing/old_method_encoders.h"
#include "archiver/decode/testing/zip_writer.h"
#include "archiver/testing/archive_fixture.h"
#include "formats/zip/central_directory.h"
#include "testing/e2e.h"
#include "text/text.h"
#include "util/fd.h"

namespace tarnove {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::Member;

// Splits a report at its CR LF pairs and drops the pairs. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // The loop leaves start just past the last CR LF, so it equals the text's size when nothing
  // trails. A bare LF is not a line end here: it would stay inside a line, or at the end of the
  // report make this check fail.
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  return lines;
}

// What the door takes from a report: the member names of the Testing lines
// up to the first warning, and whether a warning came.
struct DoorReading {
  std::vector<std::string> names;
  // Once true it stays true, and names takes nothing more.
  bool failed = false;
};
DoorReading ReadAsDoor(const std::string& report) {
  DoorReading reading;
  for (const std::string& raw : Lines(report)) {
    // Upper-casing makes the match independent of case, so a member shown as notes.txt is read as
    // NOTES.TXT. Expected names in the tests have to be written that way.
    std::string line = UpperCase(Trim(raw));
    // The colon in the eighth column keeps the banner, which starts with PKUNZIP and two spaces,
    // from counting as a warning. The first test also ensures that the line has the eight
    // characters substr(8) skips.
    if (Left(line, 8) == "PKUNZIP:" && Left(TrimLeft(line.substr(8)), 4) == "WARN") {
      // A failing member's Testing line comes before its warning, so its name is already in the
      // list; the members after it are the ones left out.
      reading.failed = true;
    } else if (!reading.failed && Left(line, 8) == "TESTING:") {
      // The columns taken cover the name field of twelve characters and stop before OK or FAILED.
      // A longer name is cut: A-VERY-LONG-NAME.TEXT is read as A-VERY-LONG-.
      reading.names.push_back(Trim(Mid(line, 9, 21)));
    }
  }
  return reading;
}

// Runs TestArchive in-process on files in a temporary directory of the test's own. A test changes
// options_ before calling Test() and reads status_ after it.
class PkunzipTestTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_ / name; }

  // Returns the report and leaves the exit status in status_, where the next call overwrites it.
  // Check status_ in a statement after the one that calls Test(), as the order of evaluation
  // within one expression is not something to rely on.
  std::string Test(const std::string& path) {
    std::ostringstream out;
    status_ = TestArchive(path, options_, out);
    return out.str();
  }

  // Info-ZIP's verdict on the same file.
  int UnzipTest(const std::string& path) {
    return e2e::RunProcess({"/usr/bin/unzip", "-tqq", path}, {}).status;
  }

  e2e::TempDir temp_;
  ArchiverOptions options_;
  // TestArchive returns 0 or 1, so -1 means that no test has been run yet and cannot pass for a
  // verdict.
  int status_ = -1;
};

TEST_F(PkunzipTestTest, GoodArchiveListsEveryMemberAsTheDoorReadsIt) {
  std::string path = Path("GOOD.ZIP");
  // The names cover what the report does to them: a path is shown by its last part, a directory
  // entry without its slash, and a name of more than twelve characters uncut. README.TXT has ten
  // characters, so two spaces of padding and the one before OK make three.
  testing_support::WriteZip(path, {{"README.TXT", testing_support::TextBytes(5000, 1)},
                                   {"DATA.BIN", testing_support::RandomBytes(3000, 2), true},
                                   {"docs/sub/notes.txt", "notes"},
                                   {"docs/", ""},
                                   {"A-VERY-LONG-NAME.TEXT", "long"}});
  std::string report = Test(path);
  EXPECT_EQ(status_, 0);
  EXPECT_THAT(Lines(report),
              ElementsAre("PKUNZIP  Tarnove archive test", "Searching ZIP: " + path,
                          "Testing: README.TXT   OK", "Testing: DATA.BIN     OK",
                          "Testing: notes.txt    OK", "Testing: docs         OK",
                          "Testing: A-VERY-LONG-NAME.TEXT OK", "No errors found in " + path));
  DoorReading reading = ReadAsDoor(report);
  EXPECT_FALSE(reading.failed);
  EXPECT_THAT(reading.names,
              ElementsAre("README.TXT", "DATA.BIN", "NOTES.TXT", "DOCS", "A-VERY-LONG-"));
  EXPECT_EQ(UnzipTest(path), 0);
}

// The verdicts are stored by member index and printed after all jobs are done, so the order in
// which threads finish must not show in the report.
TEST_F(PkunzipTestTest, TwoThreadsGiveTheSameReport) {
  std::vector<Member> members;
  for (int i = 0; i < 40; ++i) {
    // The twenty odd members are random bytes stored unpacked, about 9 MB together. The archive
    // needs that bulk because RunMemberJobs stays on one thread when an archive is too small.
    bool random = i % 2 == 1;
    members.push_back(
        {"F" + std::to_string(i) + ".BIN",
         random ? testing_support::RandomBytes(450000, i) : testing_support::TextBytes(50000, i),
         random});
  }
  std::string path = Path("BIG.ZIP");
  testing_support::WriteZip(path, members);
  // Taken before options_.threads is changed, so this is the report under the default setting.
  std::string one = Test(path);
  options_.threads = 2;
  EXPECT_EQ(Test(path), one);
  EXPECT_EQ(status_, 0);
}

// Flips one byte in the middle of a member's packed data.
void DamageMember(const std::string& path, size_t member) {
  std::string bytes = e2e::ReadFile(path);
  UniqueFd fd = OpenFile(path, O_RDONLY);
  ArchiveProblem problem;
  std::optional<CentralDirectory> directory =
      ReadCentralDirectory(fd.get(), bytes.size(), &problem);
  // ASSERT_TRUE returns from this helper alone; the calling test goes on.
  ASSERT_TRUE(directory) << problem.reason;
  const CentralEntry& entry = directory->entries[member];
  // XOR with a value other than zero always changes the byte, whatever it was. The middle of the
  // data lies inside the member as long as it is not empty.
  bytes[entry.data_offset + entry.compressed_size / 2] ^= 0x55;
  e2e::WriteFile(path, bytes);
}

// Both ways of packing are needed because they fail differently: a stored member can be read whole
// and has just a wrong CRC, while a changed deflate stream may break off or decode to other bytes.
// The exact reason is therefore checked for the stored one alone.
TEST_F(PkunzipTestTest, DamagedMemberFailsAndInfoZipAgrees) {
  for (bool store : {false, true}) {
    std::string path = Path(store ? "STORED.ZIP" : "DEFLATED.ZIP");
    testing_support::WriteZip(path, {{"FIRST.TXT", "first"},
                                     {"BAD.TXT", testing_support::TextBytes(20000, 3), store},
                                     {"LAST.TXT", "last"}});
    DamageMember(path, 1);
    std::string report = Test(path);
    EXPECT_EQ(status_, 1) << path;
    std::vector<std::string> lines = Lines(report);
    // Two heading lines, three Testing lines, one warning and the closing count make seven. The
    // warning follows directly after BAD.TXT's line at index 3, and LAST.TXT is still tested after
    // it.
    ASSERT_EQ(lines.size(), 7u) << report;
    EXPECT_EQ(lines[3], "Testing: BAD.TXT      FAILED");
    EXPECT_THAT(lines[4], ::testing::StartsWith("PKUNZIP: Warning! BAD.TXT "));
    if (store) {
      EXPECT_EQ(lines[4], "PKUNZIP: Warning! BAD.TXT fails CRC check");
    }
    DoorReading reading = ReadAsDoor(report);
    EXPECT_TRUE(reading.failed);
    EXPECT_THAT(reading.names, ElementsAre("FIRST.TXT", "BAD.TXT"));
    EXPECT_NE(UnzipTest(path), 0) << path;
  }
}

TEST_F(PkunzipTestTest, UnsoundArchivesFailWithOneLineSayingWhy) {
  std::string good = Path("GOOD.ZIP");
  testing_support::WriteZip(good, {{"A.TXT", testing_support::TextBytes(4000, 4)}, {"B.TXT", "b"}});
  std::string bytes = e2e::ReadFile(good);
  testing_support::RawZip empty;
  testing_support::RawZip liar;
  std::string big = testing_support::TextBytes(100000, 5);
  testing_support::RawZip::Entry entry = testing_support::EntryFor("LIAR.TXT", big, true);
  // Set before AddMember and AddCentral, so the local and central headers agree on the wrong size
  // and the archive opens. The mismatch comes out when the member's data are read.
  entry.uncompressed_size = 1000;  // the data holds a hundred times more
  liar.AddMember(entry, testing_support::Deflate(big));
  liar.AddCentral(entry);
  testing_support::RawZip::Entry ppmd = testing_support::EntryFor("PPMD.TXT", "x", false);
  ppmd.method = 98;
  testing_support::RawZip unsupported;
  unsupported.AddMember(ppmd, "x");
  unsupported.AddCentral(ppmd);
  testing_support::RawZip twins;
  for (const char* data : {"first", "second"}) {
    testing_support::RawZip::Entry twin = testing_support::EntryFor("TWIN.TXT", data, false);
    // Each twin points to its own local header and data, so the members do not overlap and the
    // repeated name is what gets refused.
    twin.offset = twins.AddMember(twin, data);
    twins.AddCentral(twin);
  }
  struct Case {
    std::string name;
    std::string bytes;
    // A leading space marks a warning about the archive, whose path is put in front; without it
    // the text starts with the member's name.
    std::string line;  // the warning line after the name, or the member's
    // False means that Info-ZIP is not asked, as its check runs only where this is true.
    bool infozip_fails;
  } cases[] = {
      {"NOTZIP.ZIP", "MZ this is a program, not an archive", " is not a ZIP archive", true},
      {"ZERO.ZIP", "", " is not a ZIP archive", true},
      {"CUT.ZIP", bytes.substr(0, bytes.size() - 30), " is truncated", true},
      {"CUTHALF.ZIP", bytes.substr(0, bytes.size() / 2), " is truncated", true},
      {"EMPTY.ZIP", empty.Finish(), " holds no members", false},
      {"TWINS.ZIP", twins.Finish(), " holds two members of the same name", false},
      {"FULL.ZIP", testing_support::FullOverlapBomb(5), " has overlapping members (a zip bomb)",
       true},
      {"QUOTED.ZIP", testing_support::QuotedOverlapBomb(5), " has overlapping members (a zip bomb)",
       true},
      // Info-ZIP checks only the CRC, which covers all the data, and passes it.
      {"LIAR.ZIP", liar.Finish(), "LIAR.TXT yields more data than it declares", false},
      {"PPMD.ZIP", unsupported.Finish(),
       "PPMD.TXT is packed with PPMd (method 98), which cannot be read", true},
  };
  for (const Case& c : cases) {
    std::string path = Path(c.name);
    e2e::WriteFile(path, c.bytes);
    std::string report = Test(path);
    EXPECT_EQ(status_, 1) << c.name;
    std::vector<std::string> lines = Lines(report);
    bool archive_level = c.line[0] == ' ';
    std::string expected = "PKUNZIP: Warning! " + (archive_level ? path : "") + c.line;
    EXPECT_THAT(lines, ::testing::Contains(expected)) << report;
    if (archive_level) {
      // The two heading lines and the warning: an archive refused as a whole gets no Testing line
      // and no closing count.
      EXPECT_EQ(lines.size(), 3u) << report;
    }
    EXPECT_TRUE(ReadAsDoor(report).failed) << c.name;
    if (c.infozip_fails) {
      EXPECT_NE(UnzipTest(path), 0) << c.name;
    }
  }
}

// 7-Zip's verdict on the same file.
int SevenZipTest(const std::string& path) {
  return e2e::RunProcess({"/usr/bin/7zz", "t", "-bso0", "-bse0", "-bsp0", path}, {}).status;
}

// Two members made byte by byte, the first one as `first` says.
std::string TwoMembers(const std::function<void(testing_support::RawZip::Entry*)>& first,
                       const std::string& comment = "") {
  std::string text = testing_support::TextBytes(6000, 7);
  std::string data = testing_support::RandomBytes(700, 8);
  testing_support::RawZip zip;
  testing_support::RawZip::Entry a = testing_support::EntryFor("docs/A.TXT", text, true);
  // The first call shapes the local header and the data, the second the central entry. AddMember's
  // result is assigned between them, so an offset set by the callback survives only through the
  // second call. A callback must therefore set fixed values: one that toggled a field would undo
  // itself.
  first(&a);
  a.offset = zip.AddMember(a, testing_support::Deflate(text));
  first(&a);  // again, for what only the central entry says
  testing_support::RawZip::Entry b = testing_support::EntryFor("B.BIN", data, false);
  b.offset = zip.AddMember(b, data);
  zip.AddCentral(a);
  zip.AddCentral(b);
  return zip.Finish(comment);
}

// Fills up to the next multiple of block and adds at least one byte: 300 bytes with a block of 128
// get 84 and become 384, while 256 bytes get a whole block more.
std::string PaddedTo(std::string bytes, size_t block, char pad) {
  bytes.append(block - bytes.size() % block, pad);
  return bytes;
}

// What Info-ZIP and 7-Zip pass, where the members' data are sound, passes:
// uploads padded after the end record (XMODEM fills its last block with
// Ctrl-Z), extra-field padding, headers that differ only in what does not
// touch the data. (Other bytes after the end record do not: see
// zip_layout_test.cc.)
TEST_F(PkunzipTestTest, SoundArchivesThatOtherReadersPassPass) {
  auto same = [](testing_support::RawZip::Entry*) {};
  std::string plain = TwoMembers(same);
  std::string commented = TwoMembers(same, "Uploaded at The Other BBS\r\n");
  // Info-ZIP's status where it only warns (1): it takes the last end
  // record's bytes for the record, and it names a local name that differs.
  struct Case {
    const char* name;
    std::string bytes;
    // Compared exactly, so a case where Info-ZIP stops warning, or starts to, fails the test too.
    int unzip_status = 0;
  } cases[] = {
      {"XMODEM Ctrl-Z padding", PaddedTo(plain, 128, '\x1a')},
      {"1K XMODEM Ctrl-Z padding after a comment", PaddedTo(commented, 1024, '\x1a')},
      {"NUL padding", plain + std::string(300, '\0')},
      {"a CR LF", plain + "\r\n"},
      {"extra-field padding", TwoMembers([](testing_support::RawZip::Entry* a) {
         // An extra field starts with four bytes, two of id and two of length, so three NULs
         // cannot hold one. The central extra has one complete field of length 0 and two bytes
         // left over. The lengths are passed explicitly because a string literal would otherwise
         // end at its first NUL.
         a->local_extra = std::string(3, '\0');  // zipalign's padding, no field at all
         a->central_extra = std::string("\xfe\xca\0\0", 4) + std::string(2, '\0');
       })},
      {"local and central dates differ", TwoMembers([](testing_support::RawZip::Entry* a) {
         // A DOS date keeps the year since 1980 from bit 9 up, the month in bits 5 to 8 and the
         // day in the lowest five bits.
         a->local_dos_date = (12 << 9) | (3 << 5) | 4;
       })},
      {"a data descriptor",
       TwoMembers([](testing_support::RawZip::Entry* a) { a->descriptor = true; })},
      {"Zip64 sizes", TwoMembers([](testing_support::RawZip::Entry* a) { a->zip64 = true; })},
      {"backslashes in the local name",
       TwoMembers([](testing_support::RawZip::Entry* a) { a->local_name = "docs\\A.TXT"; }), 1},
      {"a local name in CP437, the central one in UTF-8",
       TwoMembers([](testing_support::RawZip::Entry* a) {
         // Both spell the same accented letter, as two bytes in UTF-8 and as one byte in CP437, so
         // the names have to be compared after decoding and not byte by byte.
         a->name = "docs/caf\xc3\xa9.txt";
         a->local_name = "docs/caf\x82.txt";
       }),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("PADDED.ZIP");
    e2e::WriteFile(path, c.bytes);
    std::string report = Test(path);
    EXPECT_EQ(status_, 0) << report;
    EXPECT_FALSE(ReadAsDoor(report).failed) << report;
    // Counting the names shows that both members were tested, which a passing status alone would
    // not.
    EXPECT_EQ(ReadAsDoor(report).names.size(), 2u) << report;
    EXPECT_EQ(UnzipTest(path), c.unzip_status);
    EXPECT_EQ(SevenZipTest(path), 0);
  }
}

// Where a member's data are in doubt the reader stays strict.
TEST_F(PkunzipTestTest, HeadersThatDisagreeAboutTheDataFail) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // after the archive's name
  } cases[] = {
      {"a local name that is another name",
       TwoMembers([](testing_support::RawZip::Entry* a) { a->local_name = "docs/EVIL.COM"; }),
       "has an inconsistent directory: the local header of docs/A.TXT has another name"},
      {"a local method that is another method",
       TwoMembers([](testing_support::RawZip::Entry* a) { a->local_method = 0; }),
       "has an inconsistent directory: the local header of docs/A.TXT has another method"},
      {"a local CRC that is another CRC",
       TwoMembers([](testing_support::RawZip::Entry* a) { a->local_crc = 0x12345678; }),
       "has an inconsistent directory: the local header of docs/A.TXT has another CRC or size"},
      {"a member beyond the end of the file",
       TwoMembers([](testing_support::RawZip::Entry* a) { a->offset = 0x7fff0000; }),
       "is truncated"},
      {"data that run past the file",
       TwoMembers([](testing_support::RawZip::Entry* a) { a->compressed_size = 0x7fff0000; }),
       "is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("STRICT.ZIP");
    e2e::WriteFile(path, c.bytes);
    std::vector<std::string> lines = Lines(Test(path));
    EXPECT_EQ(status_, 1);
    // ElementsAre pins the whole report: the archive is refused on opening, before any member gets
    // a Testing line.
    EXPECT_THAT(lines, ElementsAre("PKUNZIP  Tarnove archive test", "Searching ZIP: " + path,
                                   "PKUNZIP: Warning! " + path + " " + c.reason));
  }
}

// Deflated members many read buffers long get the same verdicts as small
// ones.
TEST_F(PkunzipTestTest, LargeDeflatedMembersStreamToTheSameVerdicts) {
  // 5 MiB of text is deflated once, and the same packed bytes serve all the members. Each verdict
  // then depends on the one field or byte that was changed.
  std::string big = testing_support::TextBytes(5 << 20, 11);
  std::string packed = testing_support::Deflate(big);
  testing_support::RawZip zip;
  // EntryFor would deflate the data again for each member.
  auto entry = [&](const std::string& name) {
    testing_support::RawZip::Entry e;
    e.name = name;
    e.method = 8;
    e.crc = testing_support::Crc32(big);
    e.compressed_size = packed.size();
    e.uncompressed_size = big.size();
    return e;
  };
  // Takes the entry by value, since the offset is filled in here, and adds the local and central
  // parts together so that they agree on every changed field.
  auto add = [&](testing_support::RawZip::Entry e, const std::string& data) {
    e.offset = zip.AddMember(e, data);
    zip.AddCentral(e);
  };
  add(entry("SOUND.TXT"), packed);
  testing_support::RawZip::Entry liar = entry("LIAR.TXT");
  // One byte too few here and one too many below are the smallest possible lies, so the end of a
  // long stream has to be compared exactly with the declared size.
  liar.uncompressed_size = big.size() - 1;
  add(liar, packed);
  testing_support::RawZip::Entry short_one = entry("SHORT.TXT");
  short_one.uncompressed_size = big.size() + 1;
  add(short_one, packed);
  testing_support::RawZip::Entry bad_crc = entry("BADCRC.TXT");
  bad_crc.crc ^= 1;
  add(bad_crc, packed);
  std::string damaged = packed;
  // The packed size stays the same, so the headers still hold and only the stream is changed.
  damaged[damaged.size() / 2] ^= 0x55;
  add(entry("DAMAGED.TXT"), damaged);
  std::string path = Path("LARGE.ZIP");
  e2e::WriteFile(path, zip.Finish());
  std::vector<std::string> lines = Lines(Test(path));
  EXPECT_THAT(lines, ::testing::IsSupersetOf({
                         "Testing: SOUND.TXT    OK",
                         "PKUNZIP: Warning! LIAR.TXT yields more data than it declares",
                         "PKUNZIP: Warning! SHORT.TXT yields less data than it declares",
                         "PKUNZIP: Warning! BADCRC.TXT fails CRC check",
                     }));
  // Only the name is fixed, because the reason depends on what the changed byte does to the
  // deflate stream.
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("PKUNZIP: Warning! DAMAGED.TXT ")));
  EXPECT_EQ(status_, 1);
}

// Every method that uploads carry is read: the newer ones as 7-Zip packs
// them, the old ones as the test-only packers do; a method nothing reads
// names itself.
TEST_F(PkunzipTestTest, EveryMethodThatUploadsCarryIsRead) {
  std::string text = testing_support::TextBytes(300000, 12);
  e2e::WriteFile(Path("text.txt"), text);
  struct Case {
    const char* method;  // 7-Zip's name for it
    // The report's closing line up to the path. PPMd packs the single member with a method that
    // cannot be read, so its count is 1 of 1.
    std::string last_line;
  } cases[] = {
      {"Deflate", "No errors found in "}, {"Deflate64", "No errors found in "},
      {"BZip2", "No errors found in "},   {"LZMA", "No errors found in "},
      {"XZ", "No errors found in "},      {"PPMd", "1 of 1 members failed in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::string path = Path(std::string(c.method) + ".ZIP");
    // The archive does not exist yet, so 7-Zip creates it with text.txt as its one member. A
    // failure here ends the test, as there would be nothing to read.
    ASSERT_EQ(e2e::RunProcess({"/usr/bin/7zz", "a", "-tzip", "-bso0", "-bsp0",
                               std::string("-mm=") + c.method, path, Path("text.txt")},
                              {})
                  .status,
              0);
    std::vector<std::string> lines = Lines(Test(path));
    EXPECT_EQ(lines.back(), c.last_line + path);
    if (std::string(c.method) == "PPMd") {
      EXPECT_THAT(lines, ::testing::Contains("PKUNZIP: Warning! text.txt is packed with PPMd "
                                             "(method 98), which cannot be read"));
    }
  }
  namespace packers = decode::testing_support;
  // A view of the bytes of text, not a copy, so text must stay unchanged while the packers use it.
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The second argument is the ZIP method number. Reduce takes numbers 2 to 5 for factors 1 to 4,
  // so the number is the factor plus one. For Implode the flags must come from the same two
  // switches as the data, because the decoder learns the window size and the number of trees from
  // the flags.
  std::string old = packers::MakeZipFile({
      packers::MakeMember("SHRUNK.TXT", 1, 0, packers::Shrink(data), data),
      packers::MakeMember("REDUCED1.TXT", 2, 0, packers::Reduce(data, 1), data),
      packers::MakeMember("REDUCED4.TXT", 5, 0, packers::Reduce(data, 4), data),
      packers::MakeMember("IMPLODE4.TXT", 6, packers::ImplodeFlags(false, false),
                          packers::Implode(data, false, false), data),
      packers::MakeMember("IMPLODE8.TXT", 6, packers::ImplodeFlags(true, true),
                          packers::Implode(data, true, true), data),
  });
  e2e::WriteFile(Path("OLD.ZIP"), old);
  EXPECT_THAT(Lines(Test(Path("OLD.ZIP"))),
              ElementsAre("PKUNZIP  Tarnove archive test", "Searching ZIP: " + Path("OLD.ZIP"),
                          "Testing: SHRUNK.TXT   OK", "Testing: REDUCED1.TXT OK",
                          "Testing: REDUCED4.TXT OK", "Testing: IMPLODE4.TXT OK",
                          "Testing: IMPLODE8.TXT OK", "No errors found in " + Path("OLD.ZIP")));
}

// The encryption flag is looked at before the data are read, so the member fails without a
// password being asked for, and one such member is enough to fail the archive.
TEST_F(PkunzipTestTest, EncryptedMemberCannotBeTested) {
  std::string path = Path("SECRET.ZIP");
  testing_support::WriteZip(
      path, {{"OPEN.TXT", "open"},
             {"SECRET.TXT", testing_support::TextBytes(2000, 6), false, "password"}});
  EXPECT_THAT(
      Lines(Test(path)),
      ::testing::Contains("PKUNZIP: Warning! SECRET.TXT is encrypted and cannot be tested"));
  EXPECT_EQ(status_, 1);
}

TEST_F(PkunzipTestTest, DeclaredSizesOverTheUnpackLimitFail) {
  std::string path = Path("HUGE.ZIP");
  testing_support::WriteZip(path,
                            {{"A.TXT", std::string(600, 'a')}, {"B.TXT", std::string(600, 'b')}});
  // Two members of 600 bytes declare 1200. After the first, 600 of the limit remain and the second
  // just fits; with a limit of 1199 only 599 remain and it is refused. The limit is thus the
  // largest total that passes.
  options_.unpack_limit = 1200;
  EXPECT_EQ(Test(path).find("Warning"), std::string::npos);
  options_.unpack_limit = 1199;
  EXPECT_THAT(Lines(Test(path)),
              ::testing::Contains("PKUNZIP: Warning! " + path +
                                  " declares more than the unpack limit of 1199 bytes"));
}

TEST_F(PkunzipTestTest, CommandLineAndMissingArchive) {
  std::ostringstream out, err;
  CommandIo io{out, err, 0};
  // A wrong command line gives 2 and the usage text on err, apart from the 1 of an archive that
  // fails.
  EXPECT_EQ(RunPkunzip({"-x", "A.ZIP"}, io), 2);
  EXPECT_THAT(err.str(), HasSubstr("Usage"));
  // The switch is accepted in upper case too, and a file that cannot be opened is reported on out
  // as a warning line, where the door looks for it.
  EXPECT_EQ(RunPkunzip({"-T", Path("NONE.ZIP")}, io), 1);
  EXPECT_THAT(out.str(), HasSubstr("PKUNZIP: Warning! " + Path("NONE.ZIP") +
                                   " cannot be opened: No such file or directory\r\n"));
}

}  // namespace
}  // namespace tarnove
