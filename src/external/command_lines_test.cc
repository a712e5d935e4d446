// SPDX-License-Identifier: GPL-2.0-or-later
#include "external/command_lines.h"

#include <gtest/gtest.h>

#include "external/run_command.h"
#include "platform/testing/fake_platform.h"
#include "state/run_state.h"

namespace tarnove {
namespace {

// Checks the text of the built command lines blank for blank, then how RunCommand hands a line to
// the interpreter and when it ends the run. The fixture fills a RunState with fixed paths and a
// ZIP in hand, and tests change only what they are about. RunCommand works against the fake
// platform, which records the programs started and the lines on the screen and turns the end of
// the run into an ExitCalled exception.
class CommandLinesTest : public testing::Test {
 protected:
  CommandLinesTest() {
    SetFixedSettings(s_.settings);
    s_.settings.ConfigDir = "C:\\BBS\\";
    s_.temporary.TestReportFile = "C:\\BBS\\TARNOVE.001";
    s_.temporary.DateListFile = "C:\\BBS\\DATETEST.001";
    s_.temporary.ScanReportFile = "C:\\BBS\\SCANLIST.001";
    s_.temporary.ListingFile = "C:\\BBS\\ZIPFILES.001";
    s_.archive.CurrentArchive = "GAME.ZIP";
    s_.settings.QuarantineDir = "C:\\HOLD\\";
    s_.settings.CommentFile = "C:\\BBS\\COMMENT.TXT";
  }
  FakePlatform fake_;
  // Built from fake_.platform, so fake_ has to be declared first.
  RunState s_{fake_.platform};
};

// The route is left as RunState sets it, which selects PKUNZIP. The doubled blanks in the expected
// text are deliberate: a program name ending in a blank meets a switch that starts with one.
TEST_F(CommandLinesTest, EveryCommandLineToTheBlank) {
  EXPECT_EQ(ListDirectoryCommand(s_, ""), "DIR  > C:\\BBS\\ZIPFILES.001");
  EXPECT_EQ(ListDirectoryCommand(s_, "TARNOVE"), "DIR TARNOVE > C:\\BBS\\ZIPFILES.001");
  EXPECT_EQ(TestArchiveCommand(s_), "PKUNZIP -t GAME.ZIP > C:\\BBS\\TARNOVE.001");
  EXPECT_EQ(ExtractArchiveCommand(s_), "PKUNZIP  -o GAME.ZIP TARNOVE");
  EXPECT_EQ(ExtractNestedArchivesCommand(s_), "PKUNZIP  -o TARNOVE\\*.zip TARNOVE");
  EXPECT_EQ(ScanCommand(s_), "SCAN  TARNOVE\\ > C:\\BBS\\SCANLIST.001");
  EXPECT_EQ(ScannerCheckCommand(s_), "SCAN --check > C:\\BBS\\SCANLIST.001");
  EXPECT_EQ(DeleteMemberCommand(s_, "AD.TXT"), "PKZIP -d GAME.ZIP AD.TXT");
  EXPECT_EQ(ListArchiveCommand(s_), "PKUNZIP -v GAME.ZIP > C:\\BBS\\DATETEST.001");
  EXPECT_EQ(ReplaceCommentCommand(s_), "PKZIP -z GAME.ZIP < C:\\BBS\\COMMENT.TXT");
  EXPECT_EQ(QuarantineCopyCommand(s_, s_.archive.CurrentArchive),
            "copy GAME.ZIP C:\\HOLD\\GAME.ZIP");
}

TEST_F(CommandLinesTest, AnArchiveOfAnotherKindGoesToUnpackWithTheSameSwitches) {
  s_.archive.CurrentArchive = "GAME.ARJ";
  s_.archive.route = UploadRoute::kArchive;
  EXPECT_EQ(TestArchiveCommand(s_), "UNPACK -t GAME.ARJ > C:\\BBS\\TARNOVE.001");
  EXPECT_EQ(ExtractArchiveCommand(s_), "UNPACK  -o GAME.ARJ TARNOVE");
  EXPECT_EQ(ListArchiveCommand(s_), "UNPACK -v GAME.ARJ > C:\\BBS\\DATETEST.001");
  EXPECT_EQ(IdentifyFilesCommand(s_, "*.*"), "UNPACK -i *.* > C:\\BBS\\ZIPFILES.001");
}

TEST_F(CommandLinesTest, RunCommandUsesTheFirstComspec) {
  // "COMSPECX" shows that the whole name must match, and the second COMSPEC that the first one
  // wins.
  fake_.environment.entries() = {"COMSPECX=/no", "COMSPEC=/opt/tarnove-cmd", "COMSPEC=/other"};
  RunCommand(s_, "DIR  > X");
  ASSERT_EQ(fake_.programs.calls().size(), 1u);
  EXPECT_EQ(fake_.programs.calls()[0].program, "/opt/tarnove-cmd");
  // The command line travels as one argument after "/C", its blanks untouched.
  EXPECT_EQ(fake_.programs.calls()[0].args, (std::vector<std::string>{"/C", "DIR  > X"}));
}

TEST_F(CommandLinesTest, RunCommandWithoutComspecUsesCommandCom) {
  RunCommand(s_, "DIR");
  EXPECT_EQ(fake_.programs.calls().at(0).program, "\\COMMAND.COM");
}

TEST_F(CommandLinesTest, OverlongLineIsFatalAndNothingRuns) {
  // 124 characters pass and 125 do not, so the single recorded call below is this one.
  RunCommand(s_, std::string(kMaxCommandLine, 'x'));  // the limit itself is fine
  try {
    RunCommand(s_, std::string(kMaxCommandLine + 1, 'x'));
    FAIL() << "did not end the run";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(fake_.programs.calls().size(), 1u);
  // The detail text given to Fatal, with the overlong line in it, is not among the screen lines.
  EXPECT_EQ(fake_.screen.Lines(),
            (std::vector<std::string>{"Illegal function call", "Hit any key to return to system"}));
}

TEST_F(CommandLinesTest, InterpreterThatCannotStartIsFatal) {
  // ENOENT stands for the start errors other than ENOMEM and E2BIG, which would give "Out of
  // memory" instead.
  fake_.programs.start_error = ENOENT;
  EXPECT_THROW(RunCommand(s_, "DIR"), ExitCalled);
  EXPECT_EQ(fake_.screen.Lines().at(0), "Illegal function call");
}

}  // namespace
}  // namespace tarnove
