// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-test: the door's checks on each file named, for the upload hooks
// of today's BBS packages.
#ifndef TARNOVE_TESTER_TESTER_H_
#define TARNOVE_TESTER_TESTER_H_

#include <string>
#include <vector>

namespace tarnove {

// Exit statuses.
constexpr int kAllPassed = 0;
constexpr int kFailedACheck = 1;
constexpr int kCouldNotTest = 2;

// Runs tarnove-test with the arguments after the program name and returns
// its exit status: the worst of the files' (0 passed, 1 failed a check, 2
// could not be tested).
//
// Each file is tested on a copy of its own, in a directory that this
// process made (mkdtemp) and that also holds the work directory and every
// temporary file, so that a door run and other testers on the same upload
// directory never meet its files. A ZIP archive (by its name) gets the
// door's checks in the door's order (CheckArchive); any other file the
// virus scan alone. Afterwards, unless --verdict-only: a copy that the
// checks changed (advertisements removed, comment replaced) replaces the
// upload, atomically; a failed file whose copy reached the quarantine is
// deleted (unless --no-move), and one whose copy did not stays. A scanner
// that cannot be had fails the file closed (it is quarantined) and counts
// as "could not be tested". Standard output gets one line per check and a
// last line per file; the commands' own output goes to standard error.
int RunTester(const std::vector<std::string>& args);

}  // namespace tarnove

#endif  // TARNOVE_TESTER_TESTER_H_
