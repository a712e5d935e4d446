// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove --check [DROPFILE]: the door's set-up checked, one line per
// part, without testing, moving or changing anything.
#ifndef TARNOVE_RUN_SETUP_CHECK_H_
#define TARNOVE_RUN_SETUP_CHECK_H_

#include <optional>
#include <string>

#include "state/run_state.h"

namespace tarnove {

// For a command tail "--check" or "--check ARGUMENT" (blanks around it
// allowed; "--check" in any case): the argument, "" when there is none.
// nullopt for any other tail.
std::optional<std::string> SetupCheckArgument(const std::string& tail);

// Checks, in this order, each on a line of the local screen that names
// the part, then "OK" or "FIX", then what was found or what to mend:
//   Configuration: TARNOVE.CFG found along the PATH... entries, 8 lines
//     or more, its directory writable (the temporary files go there);
//   Quarantine: line 6, an existing writable directory (not with NOMOVE);
//   Comment file: line 8, readable, or empty;
//   Cut-off year: line 7, a number that gives a year from 1980 to 2107;
//   Uploads: TARNOVE_UPLOADS, which names zip, archives or all, or is not
//     set;
//   Scanner: SCAN --check (see ProbeScanner), with the engine, its
//     signature count and their date; each thing it fails to report is a
//     line of its own;
//   Drop file: when `argument` names one (as the door's command tail
//     does), it must be readable and a drop file the door takes, and its
//     caller link must work: "fd:N", "tcp:" targets and DOOR32.SYS
//     handles are the board's to hand over and are only described.
// The scanner's report goes into `temporary_dir` (a directory of this
// run's own), never into the configuration directory, where a node's run
// may be at work; with "" the scanner is not checked. Ends with a summary
// line. Returns 0 when every line is OK, else 1.
int RunSetupCheck(RunState& s, const std::string& argument, const std::string& temporary_dir);

}  // namespace tarnove

#endif  // TARNOVE_RUN_SETUP_CHECK_H_
