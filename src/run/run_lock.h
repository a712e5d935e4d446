// SPDX-License-Identifier: GPL-2.0-or-later
// Keeping runs that meet apart. Nodes may share the upload directory (and
// with it the work directory and every upload), the configuration
// directory (where each node's temporary files are told apart by NodeSuffix
// alone, and two local-mode runs are both node 000) and the quarantine.
// A run holds two exclusive locks from before it lists the upload
// directory to its end: one on the upload directory, one on its node's
// temporary names. A second run waits for both; the quarantine needs no
// lock (its names are claimed one by one, see QuarantineArchive).
#ifndef TARNOVE_RUN_RUN_LOCK_H_
#define TARNOVE_RUN_RUN_LOCK_H_

#include <string>

#include "state/run_state.h"

namespace tarnove {

// The line shown, to the caller too, while the run waits for another.
extern const char kWaitingLine[];
// The line shown when the run gives up waiting.
extern const char kGaveUpLine[];
// How long a run waits for the locks when TARNOVE_LOCK_TIMEOUT (seconds)
// does not say.
constexpr int kDefaultLockTimeoutSeconds = 600;

// The lock file of the node's temporary names: ConfigDir + "TARNLOCK" +
// NodeSuffix. It exists only while a run holds it (or after a run was
// killed, when the next run takes it over).
std::string NodeLockFile(const RunState& s);

// Takes the locks of the current (upload) directory and of NodeLockFile
// into s.upload_lock and s.node_lock. While another run holds one, shows
// kWaitingLine once and tries again every 200 ms; after the timeout shows
// kGaveUpLine and ends the run with status 1, having touched no file of
// the upload or configuration directory. Neither lock is held while
// waiting for the other, so two runs never wait for each other. A stop
// asked for while waiting ends the run the same way (s.stop_run).
void LockRun(RunState& s);

// What a killed run may have left, removed once the locks are held, so no
// live run's files are touched: the node's temporary files are deleted (a
// file this run reads is then always one it wrote) and a work directory
// left in the upload directory is emptied.
void ClearStaleState(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_RUN_RUN_LOCK_H_
