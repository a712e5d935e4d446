// SPDX-License-Identifier: GPL-2.0-or-later
// A check whose command was stopped at its time bound fails the archive,
// whatever the command left behind: here each command writes a report that
// would pass, and is then stopped.
#include "checks/time_bound.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "checks/comment.h"
#include "checks/date_check.h"
#include "checks/integrity.h"
#include "checks/quarantine_record.h"
#include "checks/testing/check_fixture.h"
#include "checks/virus_scan.h"

namespace tarnove {
namespace {

using namespace testing_support;

// Runs four checks, each with one command stopped at its time bound, and expects the same outcome
// from each. A case gives the command to stop and a function that prepares the run and starts the
// check. The loop then compares what the check left on the archive, on the screen and in the log,
// so a check that let its passing report decide would show up here.
TEST(TimeBoundTest, AStoppedCommandFailsItsCheck) {
  struct Case {
    const char* name;
    std::string command;  // the one stopped at its bound
    std::function<void(CheckRun&)> check;
    const char* check_name;
  } cases[] = {
      {"integrity test", "PKUNZIP -t NEWFILE.ZIP > C:\\BBS\\TARNOVE.001",
       [](CheckRun& t) {
         t.Output("PKUNZIP -t NEWFILE.ZIP > C:\\BBS\\TARNOVE.001", kTestReport,
                  "Testing: README.TXT   OK\r\n");
         TestIntegrity(t.s);
       },
       kIntegrityCheck},
      {"virus scan", "SCAN  TARNOVE\\ > C:\\BBS\\SCANLIST.001",
       [](CheckRun& t) {
         t.Output("DIR TARNOVE > C:\\BBS\\ZIPFILES.001", kListing, DirListing({}));
         t.Output("SCAN  TARNOVE\\ > C:\\BBS\\SCANLIST.001", kScanReport,
                  "Tarnove SCAN\r\nScanning TARNOVE\\\r\n");
         ScanForViruses(t.s);
       },
       kVirusCheck},
      {"date check", "PKUNZIP -v NEWFILE.ZIP > C:\\BBS\\DATETEST.001",
       [](CheckRun& t) {
         ListArchiveDates(t.s);
         JudgeArchiveDates(t.s);
       },
       kDateCheck},
      {"comment replacement", "PKZIP -z NEWFILE.ZIP < C:\\BBS\\COMMENT.TXT",
       [](CheckRun& t) {
         t.s.settings.CommentFile = "C:\\BBS\\COMMENT.TXT";
         ReplaceComment(t.s);
       },
       kCommentStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun t;
    // Keeps the line about a moved archive off the screen, so the time-out pair stays last.
    t.s.settings.NoMove = true;
    // Matches the whole line, so other commands of the same check, such as the DIR before SCAN,
    // run to their end.
    t.fake.programs.times_out = [&](const std::string& line) { return line == c.command; };
    t.s.archive.command_timed_out = false;
    c.check(t);
    EXPECT_TRUE(t.s.archive.ArchiveFailed);
    Lines segments = t.Segments();
    // Stops the test when there are too few segments: size() - 2 is unsigned and would wrap to a
    // huge index.
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[segments.size() - 2], Segment(12, "Timed Out!!!", 1));
    EXPECT_EQ(segments.back(), Segment(12, "        " + c.command, 1));
    EXPECT_EQ(t.LogLines(),
              (Lines{"        NEWFILE.ZIP Failed: Command Timed Out!", "        " + c.command}));
    EXPECT_EQ(t.s.archive.failure_reason,
              std::string(c.check_name) + ": command timed out: " + c.command);
  }
}

}  // namespace
}  // namespace tarnove
