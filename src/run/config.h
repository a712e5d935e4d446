// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration file TARNOVE.CFG: found along the PATH entries, then read.
#ifndef TARNOVE_RUN_CONFIG_H_
#define TARNOVE_RUN_CONFIG_H_

#include "state/run_state.h"

namespace tarnove {

// The cut-off years a date check can tell apart: ZIP dates run from 1980
// to 2107.
constexpr float kFirstCutoffYear = 1980;
constexpr float kLastCutoffYear = 2107;

// Walks every environment entry whose name begins with PATH (any case) for
// a TARNOVE.CFG of at least five lines. On success sets ConfigDir (ending
// with a backslash) and ConfigPath and returns true. The one place where
// failing file operations are caught. When nothing is found and
// `passed_over` is given, it says what became of the first candidate that
// exists but was passed over ("PATH cannot be read (REASON)", "PATH has N
// lines, at least 8 are needed"), or is left empty.
bool SearchConfigFile(RunState& s, std::string* passed_over = nullptr);

// SearchConfigFile; when nothing is found, prints "TARNOVE.CFG Not Found,
// Aborting...." (or, for a candidate that exists but was passed over, what
// became of it and ", Aborting....") and stops the run (status 1).
void FindConfigFile(RunState& s);

// What is wrong with the file itself, each "" when nothing: fewer than 8
// lines; a line 7 that holds no number, or gives (once below 1900 has
// 1900 added) a year outside kFirstCutoffYear to kLastCutoffYear.
struct ConfigFileProblems {
  std::string lines;
  std::string cutoff_year;
};

// Reads lines 6 to 8 into QuarantineDir, CutoffYear and CommentFile and
// sets AdCount; returns what is wrong with them.
ConfigFileProblems ReadConfigValues(RunState& s);

// ReadConfigValues, then sets startup_problem to the first problem.
void ReadConfigFile(RunState& s);

// Unless NoMove, the quarantine directory must exist and be writable; ""
// when it is, else what is wrong (naming the line and the path).
std::string QuarantineDirectoryProblem(RunState& s);

// A comment file, when named, must be readable; "" when it is (or none is
// named), else what is wrong (naming the line and the path).
std::string CommentFileProblem(RunState& s);

// The settings' own start-up checks, after ReadConfigFile: sets
// startup_problem to the first of QuarantineDirectoryProblem and
// CommentFileProblem; changes nothing.
void CheckConfigSettings(RunState& s);

// Fills AdList entries 1 to AdCount from lines 9 onward.
void ReadAdList(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_RUN_CONFIG_H_
