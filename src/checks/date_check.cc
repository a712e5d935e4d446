// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/date_check.h"

#include <cmath>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine.h"
#include "checks/quarantine_record.h"
#include "checks/time_bound.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

namespace {

// Decides whether an archive is too old by the dates of its members. ListArchiveDates shows the
// heading and leaves a listing in DateListFile; JudgeArchiveDates must run after it, turning each
// member line's date into a YYYYMMDD number to compare with the cut-off's key. The two share only
// the run state and that file, which is deleted once read.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ZIP dates begin in 1980, so a two-digit year below 80 is one of the 2000s.
std::string Century(const std::string& year_digits) {
  // Two digits compare as text just as they do as numbers; a field that does not end in two digits
  // falls through to "19".
  if (year_digits.size() == 2 && IsDigit(year_digits[0]) && IsDigit(year_digits[1]) &&
      year_digits < "80") {
    return "20";
  }
  return "19";
}

}  // namespace

double MemberDateKey(const std::string& date_field) {
  const size_t length = date_field.size();
  // A field shorter than two characters is taken whole, since length - 2 would wrap round and make
  // substr throw.
  std::string year_digits = date_field.substr(length < 2 ? 0 : length - 2);
  std::string key_text =
      Century(year_digits) + year_digits + Mid(date_field, 1, 2) + Mid(date_field, 4, 5);
  return TextToNumber(key_text);
}

double CutoffDateKey(float cutoff_year) {
  // From the number, not its text: "1992.5" + "0000" would read as
  // 1992.50000 and put the cut-off below every member.
  return std::floor(static_cast<double>(cutoff_year)) * 10000.0;
}

void ListArchiveDates(RunState& s) {
  ShowLine(s, "Date Check (", LineColour::White, 0);
  ShowLine(s, Trim(NumberToText(s.settings.CutoffYear)), LineColour::Yellow, 0);
  ShowLine(s, ")-=> ", LineColour::White, 0);
  // The flag spares one listing command and is used up here, so the next call runs the command
  // again.
  if (s.archive.dates_listed) {
    s.archive.dates_listed = false;
    return;
  }
  RunCommand(s, ListArchiveCommand(s));
}

bool IsMemberLine(const std::string& line) {
  // Totals lines carry both sizes but are blank in 31-38, which reads as 0 and drops them.
  return TextToNumber(Mid(line, 31, 38)) > 0 && TextToNumber(Mid(line, 1, 8)) > 0 &&
         TextToNumber(Mid(line, 17, 23)) > 0;
}

void JudgeArchiveDates(RunState& s) {
  TouchFile(s, s.temporary.DateListFile);
  const double cutoff_key = CutoffDateKey(s.settings.CutoffYear);
  // 1 once a newer member is seen, and it stays; -1 while only older ones were. Dates 05-05-90,
  // 07-08-93, 01-02-91 against 1992 give -1, 1, 1.
  int verdict = 0;
  double newest_key = -1;
  std::string newest_date;  // as the listing gives it, MM-DD-YY
  {
    TextFileReader listing(s, s.temporary.DateListFile);
    while (listing.HasLine()) {
      const std::string line = listing.ReadLine();
      if (!IsMemberLine(line)) continue;
      const std::string date_field = Mid(line, 31, 38);
      const double member_key = MemberDateKey(date_field);
      if (member_key > newest_key) {
        newest_key = member_key;
        newest_date = Trim(date_field);
      }
      if (member_key > cutoff_key) {
        verdict = 1;
      } else if (verdict == 0 && member_key < cutoff_key) {
        verdict = -1;
      }
    }
  }
  if (verdict == -1) {
    const std::string year = NumberToText(s.settings.CutoffYear);  // with its leading blank
    LogLine(s, s.archive.CurrentArchive + " Failed DATE check!");
    ShowLine(s, "FAIL", LineColour::Red, 0);
    ShowLine(s, " Date Must Be", LineColour::Yellow, 0);
    ShowLine(s, year, LineColour::White, 0);
    ShowLine(s, " Or Newer", LineColour::Yellow, 1);
    s.archive.failure_reason =
        "date check: newest member dated " + newest_date + ", must be" + year + " or newer";
    QuarantineArchive(s, kDateCheck,
                      {"newest member dated " + newest_date + ", cut-off year " + Trim(year)});
    s.archive.ArchiveFailed = true;
  }
  DeleteFile(s, s.temporary.DateListFile);
  // The time-out is looked at only for an archive that has not failed already, and it too
  // withholds PASS.
  if (!s.archive.ArchiveFailed && !FailIfCommandTimedOut(s, kDateCheck)) {
    ShowLine(s, "PASS", LineColour::Green, 1);
  }
}

}  // namespace tarnove
