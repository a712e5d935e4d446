// SPDX-License-Identifier: GPL-2.0-or-later
// The archive commands through the built tarnove-cmd, with the command lines
// exactly as the door builds them (blank runs and redirections included).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/testing/archive_fixture.h"
#include "archiver/testing/nested_kinds.h"
#include "testing/e2e.h"

namespace tarnove {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Maps drive C to a temporary root and runs in its upload directory, so C:\CFG\X is root_/cfg/X
// and a bare name is looked up in upload.
class ArchiverCmdTest : public ::testing::Test {
 protected:
  ArchiverCmdTest() {
    e2e::MakeDirectories(root_ / "upload/TARNOVE");
    e2e::MakeDirectories(root_ / "cfg");
  }

  // The whole line is a single argument after /C, which leaves splitting the words and opening the
  // redirections to the interpreter under test.
  e2e::ProcessResult Run(const std::string& line) {
    e2e::ProcessOptions options;
    options.cwd = root_ / "upload";
    options.env = {"PATH=/usr/bin:/bin", "TZ=UTC", "TARNOVE_DRIVE_C=" + root_.path()};
    options.timeout_seconds = 60;
    return e2e::RunProcess({e2e::InterpreterBinary(), "/C", line}, options);
  }

  e2e::TempDir root_;
};

TEST_F(ArchiverCmdTest, TheDoorsCommandLines) {
  std::string nested = root_ / "nested.zip";
  testing_support::WriteZip(nested, {{"INNER.TXT", "inner"}});
  // The file is created in lower case and named in upper case by the commands, so each step also
  // needs the DOS lookup to ignore case.
  testing_support::WriteZip(root_ / "upload/game.zip",
                            {{"GAME.EXE", testing_support::RandomBytes(2000, 1)},
                             {"ad.txt", "call our board"},
                             {"sub/NESTED.ZIP", e2e::ReadFile(nested)}});

  e2e::ProcessResult run = Run("PKUNZIP -t GAME.ZIP > C:\\CFG\\TARNOVE.000");
  EXPECT_EQ(run.status, 0) << run.err;
  std::string report = e2e::ReadFile(root_ / "cfg/TARNOVE.000");
  // Names are padded to 12 columns and a blank: GAME.EXE gets five blanks, ad.txt seven and
  // NESTED.ZIP three. The member stored as sub/NESTED.ZIP shows without its directory.
  EXPECT_THAT(report, HasSubstr("\r\nTesting: GAME.EXE     OK\r\nTesting: ad.txt       OK\r\n"
                                "Testing: NESTED.ZIP   OK\r\n"));

  run = Run("PKUNZIP  -o GAME.ZIP TARNOVE");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  run = Run("PKUNZIP  -o TARNOVE\\*.zip TARNOVE");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // INNER.TXT exists only within the nested archive, so finding it here proves that the inner ZIP
  // was unpacked too. The upload itself leaves GAME.ZIP.+ among the members.
  EXPECT_THAT(e2e::ListDirectory(root_ / "upload/TARNOVE"),
              ElementsAre("GAME.EXE", "GAME.ZIP.+", "INNER.TXT", "NESTED.ZIP", "ad.txt"));

  run = Run("PKUNZIP -v GAME.ZIP > C:\\CFG\\DATETEST.000");
  // The match ends after the method name, which leaves the later columns free to vary with how the
  // fixture was packed.
  EXPECT_THAT(e2e::ReadFile(root_ / "cfg/DATETEST.000"), HasSubstr("\r\n   2000  DeflatX   "));

  run = Run("PKZIP -d GAME.ZIP AD.TXT");
  // The report has the name as stored, ad.txt, not as typed.
  EXPECT_EQ(run.out, "Deleting: ad.txt\r\n") << run.err;

  // The final 0x1a is the DOS end-of-text mark. It must not reach the archive, so the comment
  // expected below ends at the line break.
  e2e::WriteFile(root_ / "cfg/COMMENT.ANS", "\x1b[1;31mWelcome \xdb\xdb\r\n\x1a");
  run = Run("PKZIP -z GAME.ZIP < C:\\CFG\\COMMENT.ANS");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::string archive = e2e::ReadFile(root_ / "upload/game.zip");
  std::string comment = "\x1b[1;31mWelcome \xdb\xdb\r\n";
  // The comment's length, a little-endian 16-bit field, comes right before its text: 7 bytes of
  // escape sequence, 8 of "Welcome ", 2 blocks and a line break make 19, or 0x13. The explicit
  // length 2 keeps the NUL in the string.
  EXPECT_EQ(archive.substr(archive.size() - comment.size() - 2),
            std::string("\x13\0", 2) + comment);
  // Info-ZIP reads the result as an independent check that the deletion and the new comment left a
  // valid archive.
  EXPECT_EQ(e2e::RunProcess({"/usr/bin/unzip", "-tqq", root_ / "upload/game.zip"}, {}).status, 0);
}

// PKUNZIP -o unpacks an archive of every kind it finds inside the upload,
// told by its content whatever its name, flat into the work directory;
// the door's wildcard pass after it then finds everything there.
TEST_F(ArchiverCmdTest, NestedArchivesOfEveryKindAreUnpacked) {
  const std::string content = "Nested member\r\n" + testing_support::TextBytes(4000, 7);
  const std::string scratch = root_ / "scratch";
  e2e::MakeDirectories(scratch);
  for (const testing_support::KindSample& sample : testing_support::KindSamples()) {
    SCOPED_TRACE(sample.kind);
    // Starts each kind with an empty work directory; a file left by the previous kind could
    // otherwise satisfy the checks or change the names chosen.
    std::filesystem::remove_all(root_ / "upload/TARNOVE");
    e2e::MakeDirectories(root_ / "upload/TARNOVE");
    testing_support::WriteZip(root_ / "upload/UP.ZIP",
                              {{"README.TXT", "readme"},
                               {std::string("sub/") + sample.file,
                                testing_support::ArchiveOfKind(sample, content, scratch)}});
    e2e::ProcessResult run = Run("PKUNZIP  -o UP.ZIP TARNOVE");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The whole output is compared, so an extra warning fails too. Members of a ZIP are reported
    // as Inflating, those of the other kinds as Extracting, with one blank less in front to keep
    // the colons aligned.
    EXPECT_EQ(run.out, std::string("Searching ZIP: UP.ZIP\r\n  Inflating: README.TXT\r\n"
                                   "  Inflating: ") +
                           sample.file + "\r\nSearching " + sample.kind + ": " + sample.file +
                           "\r\n" +
                           (sample.kind == std::string("ZIP") ? "  Inflating: " : " Extracting: ") +
                           sample.member + "\r\n");
    // Unordered, because the sample's names differ for each kind and so does their place in the
    // listing.
    EXPECT_THAT(e2e::ListDirectory(root_ / "upload/TARNOVE"),
                UnorderedElementsAre(sample.member, sample.file, "README.TXT", "UP.ZIP.+"));
    EXPECT_EQ(e2e::ReadFile(root_ / "upload/TARNOVE/" + sample.member), content);
    run = Run("PKUNZIP  -o TARNOVE\\*.zip TARNOVE");
    // The first pass has already dealt with what it unpacked, so the wildcard pass must have
    // nothing left to open, and says so.
    EXPECT_EQ(run.out, "PKUNZIP: No archive matches TARNOVE\\*.zip\r\n");
  }

  // No Debian tool writes RAR: libarchive's own test archive, whose
  // members Debian's ClamAV cannot read.
  std::filesystem::remove_all(root_ / "upload/TARNOVE");
  e2e::MakeDirectories(root_ / "upload/TARNOVE");
  testing_support::WriteZip(root_ / "upload/UP.ZIP",
                            {{"TESTS.RAR", testing_support::RarSample(), true}});
  e2e::ProcessResult run = Run("PKUNZIP  -o UP.ZIP TARNOVE");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Searching RAR: TESTS.RAR\r\n"));
  // The list is exact, so a member that is lost or overwrites another shows up here:
  // LibarchiveAddingTest.html and its ~1 neighbour must both exist.
  EXPECT_THAT(e2e::ListDirectory(root_ / "upload/TARNOVE"),
              ElementsAre("LibarchiveAddingTest.html", "LibarchiveAddingTest~1.html", "TESTS.RAR",
                          "UP.ZIP.+", "test.txt", "testlink"));
  EXPECT_THAT(e2e::ReadFile(root_ / "upload/TARNOVE/LibarchiveAddingTest.html"),
              HasSubstr(testing_support::RarMemberBytes()));
}

// Two ZIPs end to end: Info-ZIP and bsdtar unpack the second, 7-Zip and a
// streaming bsdtar the first. Every command that reads the archive refuses
// it with the same line, and the changing ones leave it as it came.
TEST_F(ArchiverCmdTest, AnArchiveOtherExtractorsReadOtherwiseFailsEveryCommand) {
  testing_support::WriteZip(root_ / "clean.zip", {{"README.TXT", "clean"}});
  testing_support::WriteZip(root_ / "evil.zip", {{"EVIL.COM", "evil"}});
  std::string bytes = e2e::ReadFile(root_ / "clean.zip") + e2e::ReadFile(root_ / "evil.zip");
  e2e::WriteFile(root_ / "upload/TWO.ZIP", bytes);
  e2e::WriteFile(root_ / "cfg/COMMENT.ANS", "Checked\r\n");
  // Byte 0 is where the first ZIP's local header lies once the two files are joined. Each command
  // below must give this same text, differing only in what surrounds it.
  const std::string warning =
      "TWO.ZIP has an inconsistent directory: a local header outside the members at byte 0";

  e2e::ProcessResult run = Run("PKUNZIP -t TWO.ZIP > C:\\CFG\\TARNOVE.000");
  std::string report = e2e::ReadFile(root_ / "cfg/TARNOVE.000");
  EXPECT_THAT(report, HasSubstr("\r\nPKUNZIP: Warning! " + warning + "\r\n"));
  // No member line may appear: the archive is refused before the first member is tested.
  EXPECT_THAT(report, ::testing::Not(HasSubstr("Testing:")));
  run = Run("PKUNZIP -v TWO.ZIP > C:\\CFG\\DATETEST.000");
  EXPECT_THAT(e2e::ReadFile(root_ / "cfg/DATETEST.000"),
              HasSubstr("PKUNZIP: Warning! " + warning + "\r\n"));
  run = Run("PKZIP -d TWO.ZIP README.TXT");
  EXPECT_EQ(run.out, "PKZIP: Warning! " + warning + "; left unchanged\r\n");
  run = Run("PKZIP -z TWO.ZIP < C:\\CFG\\COMMENT.ANS");
  EXPECT_EQ(run.out, "PKZIP: Warning! " + warning + "; left unchanged\r\n");
  // Comparing every byte shows that neither PKZIP command wrote to the archive before refusing it.
  EXPECT_EQ(e2e::ReadFile(root_ / "upload/TWO.ZIP"), bytes);
}

// The member declares 5000 bytes against a limit of 4999, the smallest excess. A run of one letter
// packs to far less, so the refusal has to come from the declared size and not from the file's.
// The options are built here because Run() has a fixed environment.
TEST_F(ArchiverCmdTest, UnpackLimitFromTheEnvironment) {
  testing_support::WriteZip(root_ / "upload/BIG.ZIP", {{"A.TXT", std::string(5000, 'a')}});
  e2e::ProcessOptions options;
  options.cwd = root_ / "upload";
  options.env = {"PATH=/usr/bin:/bin", "TARNOVE_DRIVE_C=" + root_.path(),
                 "TARNOVE_UNPACK_LIMIT=4999"};
  e2e::ProcessResult run =
      e2e::RunProcess({e2e::InterpreterBinary(), "/C", "PKUNZIP -t BIG.ZIP"}, options);
  EXPECT_THAT(run.out, HasSubstr("PKUNZIP: Warning! BIG.ZIP declares more than the unpack limit "
                                 "of 4999 bytes\r\n"));
  EXPECT_NE(run.status, 0);
}

}  // namespace
}  // namespace tarnove
