// SPDX-License-Identifier: GPL-2.0-or-later
#include "caller/activity_log.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/testing/fake_platform.h"

namespace tarnove {
namespace {

// Runs LogLine on the fake platform and checks both the text it returns and the bytes it leaves in
// the log. The fixture points ActivityLogPath at one path before each test, and the tests log
// through its helper on one shared run state. The fake records file operations and can fail a
// path, which shows how often the log is opened and how a failure ends the run.
constexpr char kLog[] = "C:\\BBS\\NODE1\\CALLERS.TMP";

class ActivityLogTest : public testing::Test {
 protected:
  ActivityLogTest() { s_.settings.ActivityLogPath = kLog; }
  std::string Log(const std::string& text) { return LogLine(s_, text); }
  // Must stay above s_: members are built in declaration order, and s_ is built from
  // fake_.platform.
  FakePlatform fake_;
  RunState s_{fake_.platform};
};

TEST_F(ActivityLogTest, AppendsIndentedLinesOpeningTheFileForEach) {
  fake_.files.AddFile(kLog, "earlier run\r\n");
  EXPECT_EQ(Log("FILE.ZIP Virus Detected!!!"), "        FILE.ZIP Virus Detected!!!");
  // An empty text still writes a line, made of the 8 blanks alone.
  Log("");
  Log("  Found Test.EICAR in TARNOVE\\EICAR.COM");
  EXPECT_EQ(fake_.files.Content(kLog),
            "earlier run\r\n"
            "        FILE.ZIP Virus Detected!!!\r\n"
            "        \r\n"
            "          Found Test.EICAR in TARNOVE\\EICAR.COM\r\n");
  // Three calls must leave three append operations; a log kept open between lines would leave
  // fewer.
  std::vector<std::string> appends(3, std::string("append ") + kLog);
  EXPECT_EQ(fake_.files.operations(), appends);
}

TEST_F(ActivityLogTest, FirstLineCreatesTheLog) {
  Log("A.ZIP Failed CRC Check!");
  EXPECT_EQ(fake_.files.Content(kLog), "        A.ZIP Failed CRC Check!\r\n");
}

TEST_F(ActivityLogTest, LogThatCannotBeOpenedEndsTheRun) {
  fake_.files.FailOn(kLog, ENOENT);
  try {
    Log("A.ZIP Failed CRC Check!");
    // Reached only when LogLine returns; the fake's exit arrives here as an exception.
    FAIL() << "the run went on";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(fake_.screen.Lines().front(), "File not found");
}

}  // namespace
}  // namespace tarnove
