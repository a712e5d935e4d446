// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/date_check.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "checks/testing/check_fixture.h"
#include "text/text.h"

namespace tarnove {
namespace {

using namespace testing_support;

// Tests the date check from the key arithmetic up to whole runs on made-up PKUNZIP listings.
// MemberLine and Listing build the text in the columns that IsMemberLine reads; the run tests then
// call ListArchiveDates and JudgeArchiveDates in that order, as the second reads what the first
// had written. Screen segments, log, failure flag and files are compared afterwards.
constexpr char kListCommand[] = "PKUNZIP -v NEWFILE.ZIP > C:\\BBS\\DATETEST.001";

// A member line of PKUNZIP's verbose listing: the sizes end in columns 7
// and 23, the date stands in 31-38.
std::string MemberLine(const std::string& date, const char* length = "1204",
                       const char* size = "612") {
  // The widths place the fields: 7 + 2 + 7 fill columns 1-16, the second size ends in 23, then 1 +
  // 4 + 2 more put the date at 31.
  char line[128];
  std::snprintf(line, sizeof line, "%7s  %-7s%7s %4s  %8s  %5s  %8s ---  %s", length, "DeflatN",
                size, "49%", date.c_str(), "18:27", "e4bb0774", "readme.txt");
  return line;
}

// Wraps the members in the heading, rules and totals of a real listing, none of which may count as
// a member. With no members given, the check therefore has to find nothing to judge and pass.
std::string Listing(const Lines& member_lines) {
  std::string text = "Searching ZIP: NEWFILE.ZIP\r\n\r\n";
  text += " Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n";
  text += " ------  ------   ----- -----   ----    ----   -------- ----  ----\r\n";
  for (const std::string& line : member_lines) text += line + "\r\n";
  text += " ------          ------  ---                                  -------\r\n";
  text += "   1204             612  49%                                        1\r\n";
  return text;
}

// The last case and 01-01-80 stand on either side of the change of century: 79 becomes 2079, 80
// becomes 1980.
TEST(DateKeyTest, TwoDigitYearsFrom1980On) {
  EXPECT_EQ(MemberDateKey("12-24-91"), 19911224);
  EXPECT_EQ(MemberDateKey("01-01-80"), 19800101);
  EXPECT_EQ(MemberDateKey("12-31-99"), 19991231);
  EXPECT_EQ(MemberDateKey("01-01-00"), 20000101);
  EXPECT_EQ(MemberDateKey("06-15-21"), 20210615);
  EXPECT_EQ(MemberDateKey("12-31-79"), 20791231);
}

// The fractions show that the year is cut down, not rounded: 1992.99 still gives 19920000.
// 12345678 shows that the product is formed as a double, as a float could not hold 123456780000
// exactly.
TEST(DateKeyTest, CutoffKeyIsTheWholeYearTimesTenThousand) {
  struct Case {
    float year;
    double key;
  } cases[] = {
      {1992, 19920000},     {2005, 20050000},         {1992.5f, 19920000},
      {1992.99f, 19920000}, {12345678, 123456780000}, {1900, 19000000},
  };
  for (const Case& c : cases) EXPECT_EQ(CutoffDateKey(c.year), c.key) << c.year;
}

TEST(DateCheckTest, Listings) {
  // Each case names one listing and whether it fails. A single member newer than the cut-off is
  // enough to pass, wherever it stands.
  struct Case {
    const char* name;
    float cutoff;
    std::string listing;
    bool fails;
  } cases[] = {
      {"a member dated on the first day of the cut-off year", 1992,
       Listing({MemberLine("01-01-92")}), false},
      {"members from before the cut-off only", 1992,
       Listing({MemberLine("12-31-91"), MemberLine("05-05-90")}), true},
      {"members all from 1990", 1992, Listing({MemberLine("03-04-90"), MemberLine("11-30-90")}),
       true},
      {"older members before and after a newer one", 1992,
       Listing({MemberLine("05-05-90"), MemberLine("07-08-93"), MemberLine("01-02-91")}), false},
      {"a member from 2021", 1992, Listing({MemberLine("06-15-21")}), false},
      {"the year 00 is 2000", 1992, Listing({MemberLine("01-01-00")}), false},
      {"the year 80 is 1980", 1992, Listing({MemberLine("01-01-80")}), true},
      {"a cut-off in the 2000s: older", 2005, Listing({MemberLine("12-31-04")}), true},
      {"a cut-off in the 2000s: newer", 2005, Listing({MemberLine("01-01-05")}), false},
      {"first or second field reading 0 is no member", 1992,
       Listing({MemberLine("05-05-90", "0", "612"), MemberLine("05-05-90", "1204", "0")}), false},
      {"month 00 is no member", 1992, Listing({MemberLine("00-05-90")}), false},
      {"sizes in thousands still read above 0", 1992,
       Listing({MemberLine("05-05-90", "1741K", "1672K")}), true},
      {"an empty listing", 1992, "", false},
      {"a listing without member lines", 1992, Listing({}), false},
      {"a cut-off year with a fraction still judges: older", 1992.5f,
       Listing({MemberLine("06-15-85")}), true},
      {"a cut-off year with a fraction still judges: newer", 1992.5f,
       Listing({MemberLine("01-02-92")}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each case, so that no failure flag, log line or moved file carries over to
    // the next.
    CheckRun t;
    t.s.settings.CutoffYear = c.cutoff;
    t.Output(kListCommand, kDateList, c.listing);
    ListArchiveDates(t.s);
    JudgeArchiveDates(t.s);
    const std::string year = Trim(NumberToText(c.cutoff));  // the heading keeps the text
    // The numbers are the colours: 15 white, 14 yellow, 12 red, 10 green. The last argument is 1
    // where the line ends.
    Lines segments{Segment(15, "Date Check (", 0), Segment(14, year, 0), Segment(15, ")-=> ", 0)};
    Lines log;
    if (c.fails) {
      segments.insert(segments.end(),
                      {Segment(12, "FAIL", 0), Segment(14, " Date Must Be", 0),
                       Segment(15, " " + year, 0), Segment(14, " Or Newer", 1),
                       Segment(12, "File Has been moved for Sysop Examination!!", 1)});
      log.push_back("        NEWFILE.ZIP Failed DATE check!");
    } else {
      segments.push_back(Segment(10, "PASS", 1));
    }
    EXPECT_EQ(t.Segments(), segments);
    EXPECT_EQ(t.LogLines(), log);
    EXPECT_EQ(t.s.archive.ArchiveFailed, c.fails);
    EXPECT_EQ(t.fake.files.Exists("NEWFILE.ZIP"), !c.fails);
    EXPECT_FALSE(t.fake.files.Exists(kDateList));
    // Only the first command is compared, because a failing archive also runs the quarantine's
    // COPY.
    EXPECT_EQ(t.Commands().front(), kListCommand);
  }
}

// No output is set up for the command, so the check meets no listing at all; having no older
// member to hold against the archive, it passes.
TEST(DateCheckTest, NoListingPasses) {
  CheckRun t;
  ListArchiveDates(t.s);
  JudgeArchiveDates(t.s);
  EXPECT_EQ(t.Segments().back(), Segment(10, "PASS", 1));
  EXPECT_FALSE(t.fake.files.Exists(kDateList));
}

}  // namespace
}  // namespace tarnove
