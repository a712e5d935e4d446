// The archive commands through the built tarnove-cmd, with the command lines
// exactly as the door builds them (blank runs and redirections included).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archiver/testing/archive_fixture.h"
#include "testing/e2e.h"

namespace tarnove {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ArchiverCmdTest : public ::testing::Test {
 protected:
  ArchiverCmdTest() {
    e2e::MakeDirectories(root_ / "upload/TARNOVE");
    e2e::MakeDirectories(root_ / "cfg");
  }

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
  testing_support::WriteZip(root_ / "upload/game.zip",
                            {{"GAME.EXE", testing_support::RandomBytes(2000, 1)},
                             {"ad.txt", "call our board"},
                             {"sub/NESTED.ZIP", e2e::ReadFile(nested)}});

  e2e::ProcessResult run = Run("PKUNZIP -t GAME.ZIP > C:\\CFG\\TARNOVE.000");
  EXPECT_EQ(run.status, 0) << run.err;
  std::string report = e2e::ReadFile(root_ / "cfg/TARNOVE.000");
  EXPECT_THAT(report, HasSubstr("\r\nTesting: GAME.EXE     OK\r\nTesting: ad.txt       OK\r\n"
                                "Testing: NESTED.ZIP   OK\r\n"));

  run = Run("PKUNZIP  -o GAME.ZIP TARNOVE");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  run = Run("PKUNZIP  -o TARNOVE\\*.zip TARNOVE");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(e2e::ListDirectory(root_ / "upload/TARNOVE"),
              ElementsAre("GAME.EXE", "INNER.TXT", "NESTED.ZIP", "ad.txt"));

  run = Run("PKUNZIP -v GAME.ZIP > C:\\CFG\\DATETEST.000");
  EXPECT_THAT(e2e::ReadFile(root_ / "cfg/DATETEST.000"), HasSubstr("\r\n   2000  DeflatX   "));

  run = Run("PKZIP -d GAME.ZIP AD.TXT");
  EXPECT_EQ(run.out, "Deleting: ad.txt\r\n") << run.err;

  e2e::WriteFile(root_ / "cfg/COMMENT.ANS", "\x1b[1;31mWelcome \xdb\xdb\r\n\x1a");
  run = Run("PKZIP -z GAME.ZIP < C:\\CFG\\COMMENT.ANS");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::string archive = e2e::ReadFile(root_ / "upload/game.zip");
  std::string comment = "\x1b[1;31mWelcome \xdb\xdb\r\n";
  EXPECT_EQ(archive.substr(archive.size() - comment.size() - 2),
            std::string("\x13\0", 2) + comment);
  EXPECT_EQ(e2e::RunProcess({"/usr/bin/unzip", "-tqq", root_ / "upload/game.zip"}, {}).status, 0);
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
  const std::string warning =
      "TWO.ZIP has an inconsistent directory: a local header outside the members at byte 0";

  e2e::ProcessResult run = Run("PKUNZIP -t TWO.ZIP > C:\\CFG\\TARNOVE.000");
  std::string report = e2e::ReadFile(root_ / "cfg/TARNOVE.000");
  EXPECT_THAT(report, HasSubstr("\r\nPKUNZIP: Warning! " + warning + "\r\n"));
  EXPECT_THAT(report, ::testing::Not(HasSubstr("Testing:")));
  run = Run("PKUNZIP -v TWO.ZIP > C:\\CFG\\DATETEST.000");
  EXPECT_THAT(e2e::ReadFile(root_ / "cfg/DATETEST.000"),
              HasSubstr("PKUNZIP: Warning! " + warning + "\r\n"));
  run = Run("PKZIP -d TWO.ZIP README.TXT");
  EXPECT_EQ(run.out, "PKZIP: Warning! " + warning + "; left unchanged\r\n");
  run = Run("PKZIP -z TWO.ZIP < C:\\CFG\\COMMENT.ANS");
  EXPECT_EQ(run.out, "PKZIP: Warning! " + warning + "; left unchanged\r\n");
  EXPECT_EQ(e2e::ReadFile(root_ / "upload/TWO.ZIP"), bytes);
}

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
