// The date check: an archive whose dated members are all older than the
// cut-off year fails.
#ifndef TARNOVE_CHECKS_DATE_CHECK_H_
#define TARNOVE_CHECKS_DATE_CHECK_H_

#include "run/run_state.h"

namespace tarnove {

// Shows the heading and lists the archive ("PKUNZIP -v") into DateListFile.
void ListArchiveDates(RunState& s);

// Reads DateListFile, decides, reports; on failure logs, quarantines and
// sets ArchiveFailed. Deletes DateListFile.
void JudgeArchiveDates(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_DATE_CHECK_H_
