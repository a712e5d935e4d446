// SPDX-License-Identifier: GPL-2.0-or-later
#include "builtins/dir_format.h"

#include <string>

#include "gtest/gtest.h"

namespace tarnove {
namespace {

// Pins the exact text of DIR listing lines, comparing whole strings so that a shift of one column
// fails a test. The entry dates come from a helper that turns calendar numbers into tm's counting,
// years since 1900 and months from 0, so 2023 and 6 are stored as 123 and 5. Tables pair each
// number or entry with its full expected text, while the header and summary lines are checked call
// by call.
std::tm At(int year, int month, int day, int hour, int minute) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  return when;
}

// Covers both sides of the first comma, 999 and 1000, and the longest text a uint64_t can give: 20
// digits with 6 commas.
TEST(DirFormatTest, WithThousands) {
  struct Case {
    uint64_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {1204, "1,204"},
               {114688, "114,688"},
               {1000000, "1,000,000"},
               {261828608, "261,828,608"},
               {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const Case& c : cases) EXPECT_EQ(WithThousands(c.value), c.text) << c.value;
}

// Hours 0 and 12 both print as 12, told apart by "a" and "p", and 13:05 prints as " 1:05p". The
// size 9,999,999,999 has 13 characters and just fills columns 14 to 26; 99,999,999,999 has one
// more, so its date starts one column later.
TEST(DirFormatTest, EntryLines) {
  struct Case {
    const char* name;
    bool directory;
    uint64_t size;
    std::tm when;
    const char* line;
  } cases[] = {
      {".", true, 0, At(2023, 6, 16, 11, 40), ".            <DIR>         06-16-23  11:40a"},
      {"..", true, 0, At(2023, 6, 16, 11, 40), "..           <DIR>         06-16-23  11:40a"},
      {"README.TXT", false, 1204, At(1994, 8, 30, 11, 4),
       "README   TXT         1,204 08-30-94  11:04a"},
      {"TEST.ZIP", false, 114688, At(1993, 3, 15, 13, 5),
       "TEST     ZIP       114,688 03-15-93   1:05p"},
      {"A.ZIP", false, 0, At(2000, 1, 1, 0, 0), "A        ZIP             0 01-01-00  12:00a"},
      {"ABCDEFGH.Z", false, 7, At(2009, 12, 31, 12, 59),
       "ABCDEFGH Z               7 12-31-09  12:59p"},
      {"ZIP", false, 5, At(2023, 1, 2, 23, 1), "ZIP                      5 01-02-23  11:01p"},
      {"TARNOVE", true, 0, At(2023, 1, 2, 3, 4), "TARNOVE      <DIR>         01-02-23   3:04a"},
      {"EVIL~1.ZIP", false, 9999999999, At(2023, 1, 2, 3, 4),
       "EVIL~1   ZIP 9,999,999,999 01-02-23   3:04a"},
      // Too long for its field: column 13 stays blank, the rest moves right.
      {"HUGE.ZIP", false, 99999999999, At(2023, 1, 2, 3, 4),
       "HUGE     ZIP 99,999,999,999 01-02-23   3:04a"},
  };
  for (const Case& c : cases) {
    std::string line = FormatDirEntry(c.name, c.directory, c.size, c.when);
    EXPECT_EQ(line, c.line) << c.name;
  }
}

TEST(DirFormatTest, HeaderAndSummary) {
  // The eight hex digits of the serial all differ, so swapped halves or bytes would show.
  EXPECT_EQ(FormatDirHeader('C', 0x1A2B3C4D, "C:\\UPLOAD"),
            "\r\n Volume in drive C has no label\r\n Volume Serial Number is 1A2B-3C4D\r\n"
            " Directory of C:\\UPLOAD\r\n\r\n");
  EXPECT_EQ(FormatDirFileCount(4, 115892), "        4 file(s)        115,892 bytes");
  EXPECT_EQ(FormatDirFreeBytes(261828608), "                     261,828,608 bytes free");
  EXPECT_EQ(FormatDirFileCount(12345, 0), "    12345 file(s)              0 bytes");
}

}  // namespace
}  // namespace tarnove
