// SPDX-License-Identifier: GPL-2.0-or-later
// The date check: an archive whose dated members are all older than the
// cut-off year fails.
#ifndef TARNOVE_CHECKS_DATE_CHECK_H_
#define TARNOVE_CHECKS_DATE_CHECK_H_

#include <string>

#include "state/run_state.h"

namespace tarnove {

// Shows the heading "Date Check (" YEAR ")-=> " and lists the archive
// ("PKUNZIP -v") into DateListFile.
void ListArchiveDates(RunState& s);

// Reads DateListFile, whose member lines (IsMemberLine) it judges. The
// archive fails when a member is older than the cut-off and none is newer:
// then it is logged, shown in red and yellow, quarantined and ArchiveFailed
// is set; otherwise PASS is shown. Deletes DateListFile.
void JudgeArchiveDates(RunState& s);

// True for a member line of the verbose listing ("PKUNZIP -v"): its fields
// of characters 1-8, 17-23 and 31-38 (the date, MM-DD-YY) all read as
// numbers above 0.
bool IsMemberLine(const std::string& line);

// The key YYYYMMDD of a member's date field MM-DD-YY. The two-digit year is
// 19YY for 80 to 99 and 20YY for 00 to 79 (ZIP dates begin in 1980).
double MemberDateKey(const std::string& date_field);

// The key of the first day of `cutoff_year`: the whole year times 10,000
// (1992.5 gives 19920000).
double CutoffDateKey(float cutoff_year);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_DATE_CHECK_H_
