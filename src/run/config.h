// The configuration file TARNOVE.CFG: found along the PATH entries, then read.
#ifndef TARNOVE_RUN_CONFIG_H_
#define TARNOVE_RUN_CONFIG_H_

#include "state/run_state.h"

namespace tarnove {

// Walks every environment entry whose name begins with PATH (any case) for
// a TARNOVE.CFG of at least five lines. On success sets ConfigDir (ending
// with a backslash) and ConfigPath and returns true. The one place where
// failing file operations are caught.
bool SearchConfigFile(RunState& s);

// SearchConfigFile; when nothing is found, prints "TARNOVE.CFG Not Found,
// Aborting...." and stops the run (status 1).
void FindConfigFile(RunState& s);

// Reads lines 6 to 8 into QuarantineDir, CutoffYear and CommentFile and
// sets AdCount. Sets startup_problem, saying why, when the file has fewer
// than 8 lines or line 7 holds no number (or one too large to be a year).
void ReadConfigFile(RunState& s);

// The settings' own start-up checks, after ReadConfigFile: unless NoMove,
// the quarantine directory must exist and be writable; a comment file,
// when named, must be readable. Sets startup_problem (naming the line and
// the path) when one is not; changes nothing.
void CheckConfigSettings(RunState& s);

// Fills AdList entries 1 to AdCount from lines 9 onward.
void ReadAdList(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_RUN_CONFIG_H_
