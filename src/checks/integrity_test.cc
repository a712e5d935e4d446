// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/integrity.h"

#include <gtest/gtest.h>

#include <optional>

#include "checks/testing/check_fixture.h"

namespace tarnove {
namespace {

using namespace testing_support;

// Tests the integrity check on made-up tester reports, run through TestIntegrity from the command
// to the final verdict. The two tables cover reports that pass and reports that fail, comparing
// screen segments, log, flags and the files left behind. IntegrityRun switches the move off so
// that the tables see the check alone; the last test leaves it on to follow an archive into
// quarantine.
constexpr char kTestCommand[] = "PKUNZIP -t NEWFILE.ZIP > C:\\BBS\\TARNOVE.001";
constexpr char kHead[] = "Checking CRC -----=> ";
constexpr char kFailedLog[] = "        NEWFILE.ZIP Failed CRC Check!";

// The quarantine has tests of its own: here failing archives stay.
struct IntegrityRun : CheckRun {
  // With NoMove set QuarantineArchive returns at once, so a failing case runs no COPY and shows no
  // line about a move.
  IntegrityRun() { s.settings.NoMove = true; }
};

TEST(IntegrityTest, ReportsThatPass) {
  struct Case {
    const char* name;
    std::optional<std::string> report;  // nullopt: the program wrote none
    // What MemberListFile must hold, in report order. A bare "testing:" still writes an empty
    // line, hence the "" in one case.
    Lines members;
    Lines echoed;  // test lines written to the local screen
  } cases[] = {
      {"no report", std::nullopt, {}, {}},
      {"empty report", "", {}, {}},
      {"banner and test lines",
       "\r\nPKUNZIP (R)  FAST!  Extract Utility\r\n"
       "Testing: README.TXT   OK\r\nTesting: AD.TXT       OK\r\n",
       {"README.TXT", "AD.TXT"},
       {"TESTING: README.TXT   OK", "TESTING: AD.TXT       OK"}},
      {"lower case with leading blanks and LF line ends",
       "   testing: readme.txt   ok\n\tTesting: TAB.TXT OK\ntesting:\n",
       {"README.TXT", ""},
       {"TESTING: README.TXT   OK", "TESTING:"}},
      {"a long name is cut at character 21",
       "Testing: ABCDEFGHIJKLMNOP.TXT OK\r\n",
       {"ABCDEFGHIJKL"},
       {"TESTING: ABCDEFGHIJKLMNOP.TXT OK"}},
      {"a PKUNZIP line that is not a warning",
       "PKUNZIP: (W18) Warning! no such thing\r\nPKUNZIP: notice\r\nTesting: A.TXT        OK\r\n",
       {"A.TXT"},
       {"TESTING: A.TXT        OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntegrityRun t;
    // Without a report nothing is set up, and the check must cope with a tester that wrote no
    // file.
    if (c.report) t.Output(kTestCommand, kTestReport, *c.report);
    TestIntegrity(t.s);
    EXPECT_EQ(t.Commands(), Lines{kTestCommand});
    EXPECT_EQ(t.Segments(), (Lines{Segment(15, kHead, 0), Segment(10, "PASS", 1)}));
    EXPECT_FALSE(t.s.archive.ArchiveFailed);
    EXPECT_FALSE(t.s.archive.IntegrityFailed);
    // An assertion that stops the test, since the next line reads the file's content.
    ASSERT_TRUE(t.fake.files.Exists(kMemberList));
    EXPECT_EQ(t.fake.files.Content(kMemberList), JoinLines(c.members));
    EXPECT_FALSE(t.fake.files.Exists(kTestReport));
    EXPECT_TRUE(t.LogLines().empty());
    std::string history = t.fake.screen.history();
    // Test lines are echoed in upper case and trimmed, but with their inner blanks kept.
    for (const std::string& line : c.echoed) {
      EXPECT_NE(history.find(line + "\n"), std::string::npos) << line;
    }
  }
}

// Follows how a warning uses up the line after it. With two warnings in a row the second is read
// as the follower, so one log line results; with a line between them both count, and two result.
TEST(IntegrityTest, ReportsThatFail) {
  struct Case {
    const char* name;
    std::string report;
    Lines log;
    // The authenticity line appears here with its eight blanks because the screen shows the text
    // that LogLine returned.
    Lines segments;  // after the heading
    Lines echoed;
  } cases[] = {
      {"a warning with its authenticity line",
       "Testing: A.TXT   OK\r\nTesting: B.TXT\r\n  pkunzip:  warning! B.TXT failed CRC check\r\n"
       "  Authenticity verification failed  \r\nTesting: C.TXT   OK\r\n",
       {kFailedLog, "        AUTHENTICITY VERIFICATION FAILED"},
       {Segment(12, "FAIL", 1), Segment(12, "        AUTHENTICITY VERIFICATION FAILED", 1)},
       {"TESTING: A.TXT   OK", "TESTING: B.TXT"}},
      {"two warnings in a row: the second is the follower",
       "PKUNZIP: Warning! A.TXT bad CRC\r\nPKUNZIP: Warning! B.TXT bad CRC\r\n",
       {kFailedLog},
       {Segment(12, "FAIL", 1)},
       {}},
      {"a warning as the last line has no follower",
       "PKUNZIP:WARN A\r\nAUTHENT first\r\nPKUNZIP: warning B\r\n",
       {kFailedLog, kFailedLog, "        AUTHENT FIRST"},
       {Segment(12, "FAIL", 1), Segment(12, "        AUTHENT FIRST", 1)},
       {}},
      {"a later follower replaces the remembered line, the flag stays",
       "PKUNZIP: Warning! A\r\nAuthentic? no\r\nPKUNZIP: Warning! B\r\nsomething else\r\n",
       {kFailedLog, kFailedLog, "        SOMETHING ELSE"},
       {Segment(12, "FAIL", 1), Segment(12, "        SOMETHING ELSE", 1)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntegrityRun t;
    t.Output(kTestCommand, kTestReport, c.report);
    TestIntegrity(t.s);
    Lines segments{Segment(15, kHead, 0)};
    segments.insert(segments.end(), c.segments.begin(), c.segments.end());
    EXPECT_EQ(t.Segments(), segments);
    EXPECT_EQ(t.LogLines(), c.log);
    EXPECT_TRUE(t.s.archive.ArchiveFailed);
    EXPECT_TRUE(t.s.archive.IntegrityFailed);
    // Test lines before the warning had already put names in the list, so this shows that a
    // failure removes it again.
    EXPECT_FALSE(t.fake.files.Exists(kMemberList));
    EXPECT_FALSE(t.fake.files.Exists(kTestReport));
    EXPECT_TRUE(t.fake.files.Exists("NEWFILE.ZIP"));  // NoMove
    std::string history = t.fake.screen.history();
    for (const std::string& line : c.echoed) {
      EXPECT_NE(history.find(line + "\n"), std::string::npos) << line;
    }
    // Nothing after the first warning reaches the screen as a test line.
    EXPECT_EQ(history.find("TESTING: C.TXT"), std::string::npos);
  }
}

// The list is emptied when it is opened, so names from an earlier archive cannot mix with this
// one's.
TEST(IntegrityTest, EmptiesAMemberListLeftFromBefore) {
  IntegrityRun t;
  t.fake.files.AddFile(kMemberList, "OLD.TXT\r\n");
  t.Output(kTestCommand, kTestReport, "Testing: NEW.TXT      OK\r\n");
  TestIntegrity(t.s);
  EXPECT_EQ(t.fake.files.Content(kMemberList), "NEW.TXT\r\n");
}

// Uses CheckRun itself, where NoMove is not set, so the failure goes through the whole quarantine.
TEST(IntegrityTest, AFailingArchiveIsQuarantined) {
  CheckRun t;
  t.Output(kTestCommand, kTestReport, "PKUNZIP: Warning! NEWFILE.ZIP not a ZIP file\r\n");
  TestIntegrity(t.s);
  // The name comes from the process number in six hex digits, so 4242 gives TQ001092.TMP on the
  // first try. COPY writes to that name, not to the final one.
  EXPECT_EQ(t.Commands(), (Lines{kTestCommand, "copy NEWFILE.ZIP C:\\HOLD\\TQ001092.TMP"}));
  EXPECT_EQ(t.Segments(), (Lines{Segment(15, kHead, 0), Segment(12, "FAIL", 1),
                                 Segment(12, "File Has been moved for Sysop Examination!!", 1)}));
  EXPECT_EQ(t.LogLines(), Lines{kFailedLog});
  EXPECT_FALSE(t.fake.files.Exists("NEWFILE.ZIP"));
  // The name was free in the quarantine directory, so the first candidate, the upload's own name,
  // was claimed.
  EXPECT_TRUE(t.fake.files.Exists("C:\\HOLD\\NEWFILE.ZIP"));
}

}  // namespace
}  // namespace tarnove
