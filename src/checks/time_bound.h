// SPDX-License-Identifier: GPL-2.0-or-later
// A check whose command ran past its time bound, was ended by a signal, or
// could not write its report whole (see RunCommand, NoteOutOfRoom) cannot
// trust the command's output, so the archive fails instead of passing on
// a report cut short.
#ifndef TARNOVE_CHECKS_TIME_BOUND_H_
#define TARNOVE_CHECKS_TIME_BOUND_H_

#include "state/run_state.h"

namespace tarnove {

// Where a check would show its passing verdict: when a command of the
// current archive was stopped at its time bound, shows "Timed Out!!!" in
// red, logs CurrentArchive + " Failed: Command Timed Out!" and the command
// line, quarantines the archive (its record naming `check`), sets
// ArchiveFailed and the failure reason, and returns true; so for one
// ended by a signal ("Command Killed!!!", " Failed: Command Killed!") and
// for a report not written ("Report Not Written!!!", " Failed: Report Not
// Written!", then what could not be written). Otherwise returns false and
// does nothing.
bool FailIfCommandTimedOut(RunState& s, const char* check);

// The names of the steps that change an archive, for FailIfCommandTimedOut
// (the checks have theirs in quarantine_record.h).
inline constexpr char kAdvertisementStep[] = "advertisement removal";
inline constexpr char kCommentStep[] = "comment replacement";

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_TIME_BOUND_H_
