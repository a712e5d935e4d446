// SPDX-License-Identifier: GPL-2.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "archiver/commands.h"
#include "archiver/testing/archive_fixture.h"
#include "testing/e2e.h"

namespace tarnove {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::Member;

class PkunzipExtractTest : public ::testing::Test {
 protected:
  PkunzipExtractTest() {
    e2e::MakeDirectories(work_);
    e2e::MakeDirectories(outside_);
  }

  std::string Extract(const std::string& source) {
    std::ostringstream out;
    status_ = ExtractArchives(source, work_, options_, out);
    return out.str();
  }

  std::vector<std::string> Work() const { return e2e::ListDirectory(work_); }
  std::string WorkFile(const std::string& name) const { return e2e::ReadFile(work_ + "/" + name); }
  std::string Record() const { return WorkFile("NOT+UNPACKED.LST"); }

  e2e::TempDir temp_;
  std::string work_ = temp_ / "TARNOVE";
  std::string outside_ = temp_ / "outside";
  ArchiverOptions options_;
  int status_ = -1;
};

TEST_F(PkunzipExtractTest, MembersLandFlatInsideTheDirectoryWhateverTheirPaths) {
  std::string path = temp_ / "SLIP.ZIP";
  testing_support::WriteZip(path, {{"../../outside/a.txt", "a"},
                                   {"/etc/b.txt", "b"},
                                   {"C:\\WINDOWS\\c.txt", "c"},
                                   {"..\\..\\d.txt", "d"},
                                   {"sub/dir/e.txt", testing_support::TextBytes(5000, 1)},
                                   {"sub/", ""},
                                   {"..", "dots"},
                                   {"stored.bin", "s", true}});
  std::string report = Extract(path);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_THAT(Work(), ElementsAre("SLIP.ZIP.+", "__", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt",
                                  "stored.bin"));
  EXPECT_EQ(WorkFile("e.txt"), testing_support::TextBytes(5000, 1));
  EXPECT_EQ(WorkFile("__"), "dots");
  EXPECT_TRUE(e2e::ListDirectory(outside_).empty());
  EXPECT_THAT(report, HasSubstr("  Inflating: e.txt\r\n"));
  EXPECT_THAT(report, HasSubstr(" Extracting: stored.bin\r\n"));
}

TEST_F(PkunzipExtractTest, LinkMembersBecomeFilesAndPlantedLinksAreLeftAlone) {
  std::string path = temp_ / "LINKS.ZIP";
  testing_support::WriteZip(
      path, {{"passwd", "/etc/passwd", false, nullptr, true}, {"PLANTED.TXT", "member text"}});
  // A link already in the directory that names a file outside it.
  e2e::WriteFile(outside_ + "/target", "keep");
  ASSERT_EQ(::symlink((outside_ + "/target").c_str(), (work_ + "/PLANTED.TXT").c_str()), 0);
  std::string report = Extract(path);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_EQ(e2e::ReadFile(outside_ + "/target"), "keep");
  EXPECT_THAT(Work(), ElementsAre("LINKS.ZIP.+", "PLANTED.TXT", "PLANTE~1.TXT", "passwd"));
  struct stat info;
  ASSERT_EQ(::lstat((work_ + "/passwd").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(WorkFile("passwd"), "/etc/passwd");
  ASSERT_EQ(::lstat((work_ + "/PLANTED.TXT").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(WorkFile("PLANTE~1.TXT"), "member text");
  EXPECT_THAT(report, HasSubstr("  Inflating: passwd (a link, written as a file)\r\n"));
  EXPECT_THAT(report,
              HasSubstr("  Inflating: PLANTE~1.TXT (PLANTED.TXT, whose name is taken)\r\n"));
}

// Flat extraction must not let one member hide another from the scanner:
// a name is written once, and a file already there stays unless it holds
// the member's very bytes, as a pass before this one left it. A member
// whose name is taken is written under the next free alias, so it is still
// scanned as a file.
TEST_F(PkunzipExtractTest, ATakenNameIsNeverWrittenOverTheMemberTakesTheNextAlias) {
  e2e::WriteFile(work_ + "/GAME.EXE", "first");
  e2e::WriteFile(work_ + "/README.TXT", "the upload's own readme");
  std::string path = temp_ / "TWICE.ZIP";
  testing_support::WriteZip(path, {{"a/GAME.EXE", "first"},
                                   {"b/GAME.EXE", "second"},
                                   {"c/game.exe", "third"},
                                   {"d/GAME~1.EXE", "fourth"},
                                   {"e/GAME.EXE", "fifth"},
                                   {"README.TXT", "a nested readme"}});
  std::string report = Extract(path);
  EXPECT_EQ(status_, 0) << report;
  std::vector<std::string> files = {"GAME.EXE",   "GAME~1.EXE",   "GAME~1~1.EXE", "GAME~2.EXE",
                                    "README.TXT", "README~1.TXT", "TWICE.ZIP.+",  "game.exe"};
  EXPECT_EQ(Work(), files);
  EXPECT_EQ(WorkFile("GAME.EXE"), "first");
  EXPECT_EQ(WorkFile("GAME~1.EXE"), "second");
  EXPECT_EQ(WorkFile("game.exe"), "third");
  EXPECT_EQ(WorkFile("GAME~1~1.EXE"), "fourth");
  EXPECT_EQ(WorkFile("GAME~2.EXE"), "fifth");
  EXPECT_EQ(WorkFile("README.TXT"), "the upload's own readme");
  EXPECT_EQ(WorkFile("README~1.TXT"), "a nested readme");
  EXPECT_THAT(report, HasSubstr("   Skipping: GAME.EXE (the same file is there)\r\n"));
  EXPECT_THAT(report, HasSubstr("  Inflating: GAME~1.EXE (GAME.EXE, whose name is taken)\r\n"));
  EXPECT_THAT(report, HasSubstr("  Inflating: README~1.TXT (README.TXT, whose name is taken)\r\n"));

  // The door's next pass finds every member where this one put it, and
  // says so.
  report = Extract(path);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_EQ(Work(), files);
  EXPECT_THAT(report, HasSubstr("   Skipping: GAME~2.EXE (the same file is there)\r\n"));
  EXPECT_THAT(report, Not(HasSubstr("Inflating")));
}

// Four bytes at the end of `prefix` that give the whole the CRC-32 `target`.
std::string ForgedCrcTail(const std::string& prefix, uint32_t target) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // Going back from the register the CRC wants, each step's table entry is
  // the one whose top byte the register has.
  uint8_t index[4];
  uint32_t want = ~target;
  for (int k = 3; k >= 0; --k) {
    for (uint32_t i = 0; i < 256; ++i) {
      if ((table[i] >> 24) == (want >> 24)) index[k] = static_cast<uint8_t>(i);
    }
    want = (want ^ table[index[k]]) << 8;
  }
  uint32_t crc = ~testing_support::Crc32(prefix);
  std::string tail;
  for (int k = 0; k < 4; ++k) {
    tail += static_cast<char>((crc ^ index[k]) & 0xFF);
    crc = (crc >> 8) ^ table[index[k]];
  }
  return tail;
}

// A member of the name, size and CRC-32 of a file already there, with
// other bytes, is no member already unpacked: it is written under an
// alias, and PKUNZIP says so. Only the very same bytes are skipped.
TEST_F(PkunzipExtractTest, AForgedCrcIsNoMemberAlreadyUnpacked) {
  const std::string readme = "Thanks for downloading. Call our board!";
  std::string payload = "TARNOVE-PAYLOAD-4D2C followed by more!";
  payload.resize(readme.size() - 4);
  payload += ForgedCrcTail(payload, testing_support::Crc32(readme));
  ASSERT_EQ(testing_support::Crc32(payload), testing_support::Crc32(readme));
  ASSERT_NE(payload, readme);
  e2e::WriteFile(work_ + "/README.TXT", readme);
  std::string forged = temp_ / "FORGED.ZIP";
  testing_support::WriteZip(forged, {{"README.TXT", payload}});
  std::string report = Extract(forged);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_THAT(Work(), ElementsAre("FORGED.ZIP.+", "README.TXT", "README~1.TXT"));
  EXPECT_EQ(WorkFile("README.TXT"), readme);
  EXPECT_EQ(WorkFile("README~1.TXT"), payload);
  EXPECT_THAT(report, HasSubstr("  Inflating: README~1.TXT (README.TXT, whose name is taken)\r\n"));

  std::string same = temp_ / "SAME.ZIP";
  testing_support::WriteZip(same, {{"docs/README.TXT", readme}});
  report = Extract(same);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_THAT(report, HasSubstr("   Skipping: README.TXT (the same file is there)\r\n"));
  EXPECT_THAT(Work(), ElementsAre("FORGED.ZIP.+", "README.TXT", "README~1.TXT", "SAME.ZIP.+"));
}

// Ten thousand names for one member: past them, it is not unpacked, and it
// is recorded for the scanner to fail.
TEST_F(PkunzipExtractTest, AMemberWithoutAFreeNameIsRecordedAsNotUnpacked) {
  e2e::WriteFile(work_ + "/EVIL.COM", "other");
  for (int i = 1; i <= 9999; ++i) {
    std::string name =
        i < 1000 ? "EVIL~" + std::to_string(i) + ".COM" : "EVI~" + std::to_string(i) + ".COM";
    e2e::WriteFile(work_ + "/" + name, "other");
  }
  std::string path = temp_ / "UP.ZIP";
  testing_support::WriteZip(path, {{"b/EVIL.COM", "the payload"}});
  std::string report = Extract(path);
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(report, HasSubstr("PKUNZIP: Warning! EVIL.COM has no free name (EVI~9999.COM and "
                                "all before it are taken)\r\n"));
  EXPECT_EQ(Record(), path +
                          "\tEVIL.COM\thas no free name (EVI~9999.COM and all before it are "
                          "taken)\r\n");
}

// The record is there from before the first member is written until the
// command has settled what it could not unpack: a clean command leaves
// none, an earlier command's entries (even its mark of not finishing) stay,
// and a record that cannot be replaced is said and fails the command.
TEST_F(PkunzipExtractTest, TheRecordKeepsWhatEarlierCommandsLeftOut) {
  std::string path = temp_ / "CLEAN.ZIP";
  testing_support::WriteZip(path, {{"A.TXT", "a"}});
  Extract(path);
  EXPECT_EQ(status_, 0);
  EXPECT_THAT(Work(), ElementsAre("A.TXT", "CLEAN.ZIP.+"));

  const std::string unfinished = "UP.ZIP\t\tunpacking did not finish\r\n";
  e2e::WriteFile(work_ + "/NOT+UNPACKED.LST", unfinished);
  Extract(path);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(Record(), unfinished);

  std::filesystem::remove(work_ + "/NOT+UNPACKED.LST");
  e2e::MakeDirectories(work_ + "/NOT+UNPACKED.LST");
  std::string report = Extract(path);
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(report, HasSubstr("cannot be finished"));
}

// The archive itself is left in the directory, linked: the scanner sees
// its own bytes (a stub, a comment) as one more file, and nothing is
// written for it. An archive already in the directory gets no copy; a
// file that is no archive gets one of another name; a file that holds the
// copy's name and other bytes is left alone, and the archive fails.
TEST_F(PkunzipExtractTest, TheArchiveItselfIsLeftInTheDirectory) {
  std::string path = temp_ / "GAME.ZIP";
  testing_support::WriteZip(path, {{"A.TXT", "a"}}, "the comment");
  options_.unpack_limit = 1;  // the link writes nothing
  std::string report = Extract(path);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_THAT(Work(), ElementsAre("A.TXT", "GAME.ZIP.+"));
  struct stat upload, copy;
  ASSERT_EQ(::stat(path.c_str(), &upload), 0);
  ASSERT_EQ(::lstat((work_ + "/GAME.ZIP.+").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_ino, upload.st_ino);
  Extract(path);  // the door's pass again
  EXPECT_EQ(status_, 0);

  std::filesystem::rename(path, work_ + "/INSIDE.ZIP");
  std::filesystem::remove(work_ + "/GAME.ZIP.+");
  Extract(work_ + "/INSIDE.ZIP");
  EXPECT_EQ(status_, 0);
  EXPECT_THAT(Work(), ElementsAre("A.TXT", "INSIDE.ZIP"));

  // No archive at all: it lies there to be judged as any file, nothing of
  // it unpacked beside it.
  std::filesystem::remove_all(work_);
  e2e::MakeDirectories(work_);
  std::string plain = temp_ / "PLAIN.ZIP";
  e2e::WriteFile(plain, "MZ but no archive");
  report = Extract(plain);
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(report, HasSubstr("PKUNZIP: Warning! PLAIN.ZIP is not an archive\r\n"));
  EXPECT_THAT(Work(), ElementsAre("PLAIN.ZIP.+-"));

  std::string other = temp_ / "OTHER.ZIP";
  testing_support::WriteZip(other, {{"B.TXT", "b"}});
  e2e::WriteFile(work_ + "/OTHER.ZIP.+", "something else");
  report = Extract(other);
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(report, HasSubstr("PKUNZIP: Warning! OTHER.ZIP cannot be kept for the scanner: "
                                "OTHER.ZIP.+ is taken\r\n"));
  EXPECT_EQ(Record(), other + "\t\tcannot be kept for the scanner: OTHER.ZIP.+ is taken\r\n");
}

// Nothing that cannot be unpacked is handed to the scanner whole as if it
// had been: it is recorded, member by member where the archive could be
// read, and the scan fails.
TEST_F(PkunzipExtractTest, WhatCannotBeUnpackedIsRecordedNeverKeptWhole) {
  std::string secret = temp_ / "SECRET.ZIP";
  testing_support::WriteZip(secret,
                            {{"OPEN.TXT", "open"}, {"HIDDEN.EXE", "payload", false, "password"}});
  std::string report = Extract(secret);
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(Work(), ElementsAre("NOT+UNPACKED.LST", "OPEN.TXT", "SECRET.ZIP.+"));
  EXPECT_THAT(report, HasSubstr("PKUNZIP: Warning! HIDDEN.EXE is encrypted\r\n"));
  EXPECT_EQ(Record(), secret + "\tHIDDEN.EXE\tis encrypted\r\n");

  std::filesystem::remove_all(work_);
  e2e::MakeDirectories(work_);
  std::string bomb = temp_ / "BOMB.ZIP";
  e2e::WriteFile(bomb, testing_support::QuotedOverlapBomb(4));
  report = Extract(bomb);
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(report, HasSubstr("PKUNZIP: Warning! BOMB.ZIP has overlapping members (a zip bomb)"));
  EXPECT_EQ(Record(), bomb + "\t\thas overlapping members (a zip bomb)\r\n");
  EXPECT_THAT(Work(), ElementsAre("BOMB.ZIP.+", "NOT+UNPACKED.LST"));
}

TEST_F(PkunzipExtractTest, UnpackLimitStopsBeforeAMemberAndLeavesNoPartialFile) {
  std::string path = temp_ / "LIMIT.ZIP";
  testing_support::WriteZip(path, {{"ONE.TXT", std::string(1000, '1')},
                                   {"TWO.TXT", std::string(1000, '2')},
                                   {"THREE.TXT", std::string(1000, '3')}});
  options_.unpack_limit = 2500;
  std::string report = Extract(path);
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(Work(), ElementsAre("LIMIT.ZIP.+", "NOT+UNPACKED.LST", "ONE.TXT", "TWO.TXT"));
  EXPECT_THAT(report, HasSubstr("PKUNZIP: Unpack limit of 2500 bytes reached at THREE.TXT; "
                                "extraction stopped\r\n"));
  EXPECT_EQ(Record(),
            path + "\tTHREE.TXT\tis not unpacked: the unpack limit of 2500 bytes is reached\r\n");
}

// Archives inside archives are unpacked as they are written, however deep,
// flat into the same directory with the same aliases. The door's wildcard
// passes after it (PKUNZIP -o TARNOVE\*.zip TARNOVE) find every member
// already there, and a file named .ZIP that is no archive is scanned as a
// file.
TEST_F(PkunzipExtractTest, NestedArchivesAreUnpackedAsTheyAreWritten) {
  std::string inner = temp_ / "inner.zip";
  testing_support::WriteZip(inner, {{"DEEP.TXT", "deep"}, {"README.TXT", "inner readme"}});
  std::string middle = temp_ / "middle.zip";
  testing_support::WriteZip(middle, {{"MIDDLE.TXT", "middle"},
                                     {"x/INNER.ZIP", e2e::ReadFile(inner)},
                                     {"FAKE.ZIP", "MZ not an archive at all"}});
  std::string outer = temp_ / "OUTER.ZIP";
  testing_support::WriteZip(
      outer, {{"README.TXT", "outer readme"}, {"MIDDLE.ZIP", e2e::ReadFile(middle)}});
  std::string report = Extract(outer);
  EXPECT_EQ(status_, 0) << report;
  const std::vector<std::string> files = {"DEEP.TXT",   "FAKE.ZIP",    "INNER.ZIP",
                                          "MIDDLE.TXT", "MIDDLE.ZIP",  "OUTER.ZIP.+",
                                          "README.TXT", "README~1.TXT"};
  EXPECT_EQ(Work(), files);
  EXPECT_EQ(WorkFile("README~1.TXT"), "inner readme");
  EXPECT_THAT(report, HasSubstr("Searching ZIP: MIDDLE.ZIP\r\n"));
  EXPECT_THAT(report, HasSubstr("Searching ZIP: INNER.ZIP\r\n"));
  for (int pass = 0; pass < 2; ++pass) {
    report = Extract(work_ + "\\*.zip");
    EXPECT_EQ(status_, 1) << report;  // FAKE.ZIP
    EXPECT_THAT(report, HasSubstr("PKUNZIP: Warning! FAKE.ZIP is not an archive\r\n"));
    EXPECT_THAT(report, Not(HasSubstr("Inflating")));
    EXPECT_EQ(Work(), files);
  }
}

// Two central entries of one name, as told: the reader refuses the
// directory before any member's data is read, so the data is a token.
std::string TwoOfOneName(uint16_t method, uint64_t declared) {
  testing_support::RawZip zip;
  for (int i = 0; i < 2; ++i) {
    testing_support::RawZip::Entry entry = testing_support::EntryFor("EVIL.COM", "data", false);
    entry.method = method;
    entry.uncompressed_size = declared;
    entry.offset = zip.AddMember(entry, "data");
    zip.AddCentral(entry);
  }
  return zip.Finish();
}

// An archive inside the upload that cannot be unpacked completely fails
// the scan, by the record, whatever its kind and its name; it is never
// left to the engine whole (which cannot read most of these either).
TEST_F(PkunzipExtractTest, ANestedArchiveThatCannotBeUnpackedFailsTheScan) {
  std::string scratch = temp_ / "scratch";
  e2e::MakeDirectories(scratch);
  auto zip_of = [&](const std::vector<Member>& members) {
    testing_support::WriteZip(scratch + "/z.zip", members);
    return e2e::ReadFile(scratch + "/z.zip");
  };
  auto seven_zip = [&](const std::string& method) {
    std::filesystem::remove(scratch + "/p.zip");
    e2e::WriteFile(scratch + "/EVIL.COM", "X5O payload " + testing_support::TextBytes(3000, 9));
    e2e::ProcessResult made =
        e2e::RunProcess({"/usr/bin/7zz", "a", "-tzip", "-mm=" + method, "-bd", "p.zip", "EVIL.COM"},
                        {.cwd = scratch, .env = {"PATH=/usr/bin:/bin"}});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return e2e::ReadFile(scratch + "/p.zip");
  };
  std::string deep = zip_of({{"EVIL.COM", "the bottom"}});
  for (int level = 9; level >= 1; --level) {
    deep = zip_of({{"N" + std::to_string(level) + ".ZIP", deep}});
  }
  std::string truncated = zip_of({{"EVIL.COM", testing_support::TextBytes(3000, 2)}});
  truncated.resize(truncated.size() / 2);
  // A stream declares no size: the limit stops it as it is written.
  e2e::WriteFile(scratch + "/EEEE", std::string(8000, 'e'));
  e2e::ProcessResult gzipped = e2e::RunProcess({"/usr/bin/gzip", "-n", "EEEE"},
                                               {.cwd = scratch, .env = {"PATH=/usr/bin:/bin"}});
  EXPECT_EQ(gzipped.status, 0) << gzipped.err;
  const std::string dir = work_ + "\\";
  struct Case {
    const char* name;
    std::string nested;
    std::string record;  // after the work directory's DOS path
    uint64_t unpack_limit = kDefaultUnpackLimit;
  } cases[] = {
      {"a member packed with PPMd", seven_zip("PPMd"),
       "IN.ZIP\tEVIL.COM\tis packed with PPMd (method 98), which cannot be read\r\n"},
      {"an encrypted member", zip_of({{"EVIL.COM", "payload", false, "secret"}}),
       "IN.ZIP\tEVIL.COM\tis encrypted\r\n"},
      {"two members of one name, LZMA", TwoOfOneName(14, 4000),
       "IN.ZIP\t\tholds two members of the same name\r\n"},
      {"two members of one name, xz", TwoOfOneName(95, 4000),
       "IN.ZIP\t\tholds two members of the same name\r\n"},
      {"two 110 MB members of one name, deflated", TwoOfOneName(8, uint64_t{110} << 20),
       "IN.ZIP\t\tholds two members of the same name\r\n"},
      {"an ACE archive",
       std::string("\0\0\x1f\0\0\0\0**ACE**", 14) + testing_support::RandomBytes(300, 4),
       "IN.ZIP\t\tis an ACE archive, which cannot be read\r\n"},
      {"a ZIP cut short", truncated, "IN.ZIP\t\tis truncated\r\n"},
      // IN.ZIP and N1.ZIP to N7.ZIP are the eight below the upload.
      {"more than eight deep", deep,
       "N7.ZIP\tN8.ZIP\tis an archive nested more than 8 deep, which is not unpacked\r\n"},
      {"past the unpack limit", zip_of({{"EVIL.COM", std::string(5000, 'e')}}),
       "IN.ZIP\tEVIL.COM\tis not unpacked: the unpack limit of 4000 bytes is reached\r\n", 4000},
      {"a stream past the unpack limit", e2e::ReadFile(scratch + "/EEEE.gz"),
       "IN.ZIP\tIN\tis not unpacked: the unpack limit of 4000 bytes is reached\r\n", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work_);
    e2e::MakeDirectories(work_);
    std::string upload = temp_ / "UP.ZIP";
    testing_support::WriteZip(upload, {{"README.TXT", "readme"}, {"IN.ZIP", c.nested}});
    options_.unpack_limit = c.unpack_limit;
    std::string report = Extract(upload);
    EXPECT_EQ(status_, 1) << report;
    EXPECT_EQ(Record(), dir + c.record) << report;
    EXPECT_THAT(report,
                HasSubstr("Some members were not unpacked; the scan of " + work_ + " fails\r\n"));
  }
}

// An archive after a stub that is no MS-DOS program is still a ZIP to
// PKUNZIP -t, which reads from the end record, and so it is to -o, as the
// upload and inside one.
TEST_F(PkunzipExtractTest, AZipAfterAStubOfAnyKindIsUnpacked) {
  auto stubbed = [](const std::string& name, const std::string& data) {
    testing_support::RawZip zip;
    zip.Append("A stub of text, no MZ program\r\n");
    testing_support::RawZip::Entry entry = testing_support::EntryFor(name, data, true);
    entry.offset = zip.AddMember(entry, testing_support::Deflate(data));
    zip.AddCentral(entry);
    return zip.Finish();
  };
  std::string upload = temp_ / "STUB.ZIP";
  e2e::WriteFile(upload, stubbed("OUTER.TXT", "outer"));
  std::string report = Extract(upload);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_THAT(Work(), ElementsAre("OUTER.TXT", "STUB.ZIP.+"));

  std::string outer = temp_ / "OUTER.ZIP";
  testing_support::WriteZip(outer, {{"NESTED.BIN", stubbed("INNER.TXT", "inner")}});
  report = Extract(outer);
  EXPECT_EQ(status_, 0) << report;
  EXPECT_THAT(report, HasSubstr("Searching ZIP: NESTED.BIN\r\n  Inflating: INNER.TXT\r\n"));
  EXPECT_EQ(WorkFile("INNER.TXT"), "inner");
}

TEST_F(PkunzipExtractTest, AMemberNamedAsItsOwnArchiveTakesAnAlias) {
  std::string older = temp_ / "older.zip";
  testing_support::WriteZip(older, {{"OLD.TXT", "old"}});
  testing_support::WriteZip(work_ + "/SELF.ZIP",
                            {{"FIRST.TXT", testing_support::TextBytes(50000, 1)},
                             {"SELF.ZIP", e2e::ReadFile(older)},
                             {"LAST.TXT", testing_support::TextBytes(50000, 2)}});
  std::string self = e2e::ReadFile(work_ + "/SELF.ZIP");
  std::string report = Extract(work_ + "/SELF.ZIP");
  EXPECT_EQ(status_, 0) << report;
  EXPECT_THAT(Work(), ElementsAre("FIRST.TXT", "LAST.TXT", "OLD.TXT", "SELF.ZIP", "SELF~1.ZIP"));
  EXPECT_EQ(WorkFile("SELF.ZIP"), self);
  EXPECT_EQ(WorkFile("SELF~1.ZIP"), e2e::ReadFile(older));
  EXPECT_EQ(WorkFile("LAST.TXT"), testing_support::TextBytes(50000, 2));
}

TEST_F(PkunzipExtractTest, TwoThreadsGiveTheSameFilesAndReport) {
  std::vector<Member> members;
  for (int i = 0; i < 30; ++i) {
    bool random = i % 2 == 1;
    members.push_back(
        {"d" + std::to_string(i % 3) + "/F" + std::to_string(i % 25) + ".BIN",
         random ? testing_support::RandomBytes(600000, i) : testing_support::TextBytes(40000, i),
         random});
  }
  members.insert(members.begin() + 1, {"x/F0.BIN", "a second F0.BIN"});
  members.insert(members.begin() + 2, {"LOCKED.TXT", "x", false, "password"});
  std::string path = temp_ / "BIG.ZIP";
  testing_support::WriteZip(path, members);
  options_.unpack_limit = 6000000;  // reached a few members before the end
  std::string one = Extract(path);
  std::vector<std::string> files = Work();
  std::vector<std::string> contents;
  for (const std::string& name : files) contents.push_back(WorkFile(name));
  std::filesystem::remove_all(work_);
  e2e::MakeDirectories(work_);
  options_.threads = 2;
  EXPECT_EQ(Extract(path), one);
  ASSERT_EQ(Work(), files);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(WorkFile(files[i]), contents[i]) << files[i];
  EXPECT_THAT(one, HasSubstr("  Inflating: F0~1.BIN (F0.BIN, whose name is taken)\r\n"));
  EXPECT_THAT(one, HasSubstr("PKUNZIP: Warning! LOCKED.TXT is encrypted"));
  EXPECT_THAT(one, HasSubstr("Unpack limit of 6000000 bytes reached at F19.BIN"));
}

TEST_F(PkunzipExtractTest, MissingArchiveOrDirectoryIsReported) {
  EXPECT_THAT(Extract(temp_ / "NONE.ZIP"), HasSubstr("NONE.ZIP cannot be opened"));
  EXPECT_EQ(status_, 1);
  EXPECT_THAT(Extract(work_ + "/*.ZIP"), HasSubstr("No archive matches"));
  std::ostringstream out;
  EXPECT_EQ(ExtractArchives(temp_ / "NONE.ZIP", temp_ / "NODIR", options_, out), 1);
  EXPECT_THAT(out.str(), HasSubstr("NODIR cannot be opened"));
}

}  // namespace
}  // namespace tarnove
