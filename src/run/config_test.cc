// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "platform/testing/fake_platform.h"
#include "state/run_state.h"

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

std::string Config(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Eight lines whose settings a test then replaces.
Lines GoodLines() { return {"1", "2", "3", "4", "5", "C:\\HOLD", "1992", "C:\\BBS\\COMMENT.TXT"}; }

// Holds one fake platform and one run state for the tests that play a single run. The table tests
// build a fresh pair for each row instead, so that settings, screen output or a startup_problem
// left by one row cannot decide the next.
class ConfigTest : public testing::Test {
 protected:
  ConfigTest() {
    SetFixedSettings(s_.settings);
    // FindConfigFile prints ConfigPath in front of " Not Found", so the bare name set here is what
    // that message shows. Tests that read a file without searching first put its full path here
    // instead.
    s_.settings.ConfigPath = "TARNOVE.CFG";
  }

  // Runs the search; true when it returned (found), false when it ended the
  // run.
  bool Find() {
    // The stop of the run reaches the test as an ExitCalled exception, so returning normally from
    // FindConfigFile means that a file was found.
    try {
      FindConfigFile(s_);
      return true;
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 1);  // nothing was checked
      return false;
    }
  }

  // Must stay declared before s_: members are constructed in declaration order, and s_ is built
  // from fake_.platform.
  FakePlatform fake_;
  RunState s_{fake_.platform};
};

// The same three files exist for each row, so the environment alone decides the outcome. For
// "PATH=C:\DOS;C:\BBS" the walk tries C:\DOS, is left with "C:\BBS" without a semicolon and gives
// up. A bare "PATH" without "=" is taken as its own value and ends the same way.
TEST_F(ConfigTest, SearchWalksPathEntries) {
  struct Case {
    Lines environment;
    const char* config_dir;  // "" when not found
    // Compared only when the run stops; rows that find a file leave it unused.
    const char* message = "TARNOVE.CFG Not Found, Aborting....";
  } cases[] = {
      {{"PATH=C:\\DOS;C:\\BBS;"}, "C:\\BBS\\"},
      {{"PATH=C:\\DOS;C:\\BBS"}, ""},  // C:\BBS is not followed by ";"
      {{"PATH=C:\\BBS"}, ""},
      {{"PATH=;C:\\BBS;"}, ""},  // an empty element ends the entry
      {{"PATH=C:\\DOS;;C:\\BBS;"}, ""},
      {{"PATH=C:\\BBS\\;"}, "C:\\BBS\\"},
      {{"path=c:\\bbs;"}, "C:\\BBS\\"},
      {{"  PATH=C:\\BBS;"}, "C:\\BBS\\"},
      {{"PATHEXT=C:\\BBS;"}, "C:\\BBS\\"},
      {{"PATH=/usr/bin:/bin", "PATHTARNOVE=C:\\BBS;"}, "C:\\BBS\\"},
      {{"XPATH=C:\\BBS;", "PAT=C:\\BBS;", "PATH"}, ""},
      // A four-line file in C:\SHORT ends its entry, not the search.
      {{"PATH=C:\\SHORT;C:\\BBS;"},
       "",
       "C:\\SHORT\\TARNOVE.CFG has 4 lines, at least 8 are needed, Aborting...."},
      {{"PATH=C:\\SHORT;C:\\BBS;", "PATHX=C:\\BBS;"}, "C:\\BBS\\"},
      // Failures to open are passed over within the entry.
      {{"PATH=C:\\LOCKED;C:\\MISSING;C:\\BBS;"}, "C:\\BBS\\"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    RunState s(fake.platform);
    s.settings.ConfigPath = "TARNOVE.CFG";
    fake.environment.entries() = c.environment;
    // The path is in capitals because the search upper-cases the whole entry; "path=c:\bbs;"
    // therefore looks for this same name.
    fake.files.AddFile("C:\\BBS\\TARNOVE.CFG", Config(GoodLines()));
    fake.files.AddFile("C:\\SHORT\\TARNOVE.CFG", Config({"1", "2", "3", "4"}));
    // The content is good on purpose, so the failure set on the next line is the one reason for
    // passing this candidate over.
    fake.files.AddFile("C:\\LOCKED\\TARNOVE.CFG", Config(GoodLines()));
    fake.files.FailOn("C:\\LOCKED\\TARNOVE.CFG", EACCES);
    // front() on an empty vector is undefined, and the last row has no entries.
    std::string label = c.environment.empty() ? "(none)" : c.environment.front();
    try {
      FindConfigFile(s);
      // Also catches a file found by mistake: a row expecting none has "" here, while a successful
      // search leaves a directory ending in a backslash.
      EXPECT_EQ(s.settings.ConfigDir, c.config_dir) << label;
      EXPECT_EQ(s.settings.ConfigPath, s.settings.ConfigDir + "TARNOVE.CFG") << label;
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 1) << label;
      EXPECT_STREQ(c.config_dir, "") << label << ": not found";
      EXPECT_EQ(fake.screen.Lines(), Lines{c.message}) << label;
    }
  }
}

// A file that is there but passed over is named, with why: "Not Found"
// would send the sysop looking for the wrong fault. Nothing there at all
// is still "Not Found".
TEST_F(ConfigTest, ACandidatePassedOverIsNamedWhenNothingIsFound) {
  struct Case {
    const char* path_entry;
    const char* message;
  } cases[] = {
      {"PATH=C:\\LOCKED;C:\\MISSING;",
       "C:\\LOCKED\\TARNOVE.CFG cannot be read (Permission denied), Aborting...."},
      {"PATH=C:\\MISSING;C:\\SHORT;",
       "C:\\SHORT\\TARNOVE.CFG has 4 lines, at least 8 are needed, Aborting...."},
      {"PATH=C:\\SHORT;C:\\LOCKED;",  // the entry ends at the short one
       "C:\\SHORT\\TARNOVE.CFG has 4 lines, at least 8 are needed, Aborting...."},
      {"PATH=C:\\MISSING;C:\\NOTADIR\\X;", "TARNOVE.CFG Not Found, Aborting...."},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    RunState s(fake.platform);
    s.settings.ConfigPath = "TARNOVE.CFG";
    fake.environment.entries() = {c.path_entry};
    fake.files.AddFile("C:\\SHORT\\TARNOVE.CFG", Config({"1", "2", "3", "4"}));
    fake.files.AddFile("C:\\LOCKED\\TARNOVE.CFG", Config(GoodLines()));
    fake.files.FailOn("C:\\LOCKED\\TARNOVE.CFG", EACCES);
    // ENOTDIR counts as nothing there, just like ENOENT, so this candidate leaves no finding and
    // the plain "Not Found" remains.
    fake.files.FailOn("C:\\NOTADIR\\X\\TARNOVE.CFG", ENOTDIR);
    try {
      FindConfigFile(s);
      // Without this, a search that returned normally would skip the catch block and its checks,
      // and the row would pass.
      ADD_FAILURE() << c.path_entry << ": found";
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 1);
      EXPECT_EQ(fake.screen.Lines(), Lines{c.message}) << c.path_entry;
    }
  }
}

// Five lines satisfy the search although ReadConfigFile asks for eight. The last line counts even
// without a line end.
TEST_F(ConfigTest, FiveLinesAreEnoughToBeFound) {
  fake_.environment.entries() = {"PATH=C:\\BBS;"};
  fake_.files.AddFile("C:\\BBS\\TARNOVE.CFG", "1\r\n2\r\n3\r\n4\r\n5");  // no final line end
  EXPECT_TRUE(Find());
  EXPECT_EQ(s_.settings.ConfigPath, "C:\\BBS\\TARNOVE.CFG");
}

TEST_F(ConfigTest, NotFoundTouchesNothing) {
  fake_.environment.entries() = {"PATH=C:\\DOS;C:\\BBS;"};
  EXPECT_FALSE(Find());
  // The exact list shows that both directories were tried in PATH order and that no other file
  // operation took place.
  EXPECT_EQ(fake_.files.operations(),
            (Lines{"read C:\\DOS\\TARNOVE.CFG", "read C:\\BBS\\TARNOVE.CFG"}));
  EXPECT_TRUE(fake_.programs.calls().empty());
  EXPECT_EQ(fake_.screen.clear_count(), 0);
}

TEST_F(ConfigTest, ReadsLinesSixToEight) {
  struct Case {
    const char* line6;
    const char* line7;
    const char* line8;
    const char* quarantine_dir;
    float cutoff_year;
    const char* comment_file;
    // The start-up stop for line 7, "" for none: no number, or no year that
    // ZIP dates can hold (1980 to 2107) once below 1900 has 1900 added.
    const char* year_problem = "";
  } cases[] = {
      {"C:\\HOLD\\", "1992", "C:\\BBS\\C.TXT", "C:\\HOLD\\", 1992, "C:\\BBS\\C.TXT"},
      {"  c:\\hold  ", "91", " c:\\bbs\\c.txt ", "C:\\HOLD\\", 1991, "C:\\BBS\\C.TXT"},
      {"", "1980", "", "\\", 1980, ""},
      {"", "2107", "", "\\", 2107, ""},
      {"", "207", "", "\\", 2107, ""},
      {"D:\\", " 1993.5", "", "D:\\", 1993.5f, ""},
      {"", "1900", "", "\\", 1900, "", "\"1900\" gives 1900, not a year from 1980 to 2107"},
      {"", "79", "", "\\", 1979, "", "\"79\" gives 1979, not a year from 1980 to 2107"},
      {"", "2108", "", "\\", 2108, "", "\"2108\" gives 2108, not a year from 1980 to 2107"},
      {"/srv/bbs/hold", "1899", "", "/SRV/BBS/HOLD\\", 3799, "",
       "\"1899\" gives 3799, not a year from 1980 to 2107"},
      {"D:\\", "-3984", "", "D:\\", -2084, "",
       "\"-3984\" gives -2084, not a year from 1980 to 2107"},
      {"D:\\", "12-24-91", "", "D:\\", 1912, "",
       "\"12-24-91\" gives 1912, not a year from 1980 to 2107"},
      {"\\", "", "", "\\", 1900, "", "\"\" is no year"},
      {"D:\\", "nineteen", "", "D:\\", 1900, "", "\"nineteen\" is no year"},
      {"D:\\", "1e39", "", "D:\\", INFINITY, "", "\"1e39\" is no year"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    RunState s(fake.platform);
    s.settings.ConfigPath = "C:\\BBS\\TARNOVE.CFG";
    fake.files.AddFile(s.settings.ConfigPath,
                       Config({"1", "2", "3", "4", "5", c.line6, c.line7, c.line8}));
    ReadConfigFile(s);
    EXPECT_EQ(s.settings.QuarantineDir, c.quarantine_dir) << c.line6;
    EXPECT_EQ(s.settings.CutoffYear, c.cutoff_year) << c.line7;
    EXPECT_EQ(s.settings.CommentFile, c.comment_file) << c.line8;
    // Exactly eight lines leave no advertisement lines: 8 - 8 = 0.
    EXPECT_EQ(s.settings.AdCount, 0);
    if (*c.year_problem) {
      EXPECT_EQ(s.startup_problem,
                std::string("C:\\BBS\\TARNOVE.CFG line 7: the cut-off year ") + c.year_problem);
    } else {
      EXPECT_EQ(s.startup_problem, "") << c.line7;
    }
  }
}

// Covers the files long enough for the search to accept but too short to use.
TEST_F(ConfigTest, FewerThanEightLinesIsAStartUpError) {
  for (int count = 5; count <= 7; ++count) {
    FakePlatform fake;
    RunState s(fake.platform);
    s.settings.ConfigPath = "C:\\BBS\\TARNOVE.CFG";
    Lines lines = GoodLines();
    lines.resize(static_cast<size_t>(count));
    fake.files.AddFile(s.settings.ConfigPath, Config(lines));
    ReadConfigFile(s);
    EXPECT_NE(s.startup_problem, "") << count;
    // The count goes negative for a short file: five lines give -3. Code that sizes a list from
    // AdCount has to look at startup_problem first.
    EXPECT_EQ(s.settings.AdCount, count - 8);
    EXPECT_EQ(s.settings.CommentFile, "") << count;  // line 8 is missing in every case
  }
}

TEST_F(ConfigTest, AdvertisementNamesFromLineNineOn) {
  s_.settings.ConfigPath = "C:\\BBS\\TARNOVE.CFG";
  Lines lines = GoodLines();
  lines.insert(lines.end(), {"  ad.txt ", "", "Read Me.BBS"});
  fake_.files.AddFile(s_.settings.ConfigPath, Config(lines));
  ReadConfigFile(s_);
  ASSERT_EQ(s_.settings.AdCount, 3);
  s_.settings.AdList.assign(static_cast<size_t>(s_.settings.AdCount) + 1, "");
  ReadAdList(s_);
  EXPECT_EQ(s_.settings.AdList, (Lines{"", "AD.TXT", "", "READ ME.BBS"}));
}

TEST_F(ConfigTest, AdvertisementLinesAddedSinceTheCountFindNoSlot) {
  s_.settings.ConfigPath = "C:\\BBS\\TARNOVE.CFG";
  Lines lines = GoodLines();
  lines.push_back("AD1.TXT");
  fake_.files.AddFile(s_.settings.ConfigPath, Config(lines));
  ReadConfigFile(s_);
  s_.settings.AdList.assign(static_cast<size_t>(s_.settings.AdCount) + 1, "");
  lines.push_back("AD2.TXT");
  fake_.files.AddFile(s_.settings.ConfigPath, Config(lines));
  ReadAdList(s_);
  EXPECT_EQ(s_.settings.AdList, (Lines{"", "AD1.TXT"}));
}

}  // namespace
}  // namespace tarnove
