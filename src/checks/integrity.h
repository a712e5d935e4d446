// SPDX-License-Identifier: GPL-2.0-or-later
// The integrity (CRC) test: the first check of every archive.
#ifndef TARNOVE_CHECKS_INTEGRITY_H_
#define TARNOVE_CHECKS_INTEGRITY_H_

#include "state/run_state.h"

namespace tarnove {

// Shows the heading, runs "PKUNZIP -t" (for an archive of another kind
// "UNPACK -t") into TestReportFile and reads the report (ReadTestReport).
void TestIntegrity(RunState& s);

// Reads TestReportFile: writes the member names to MemberListFile, and on a
// warning line ("PKUNZIP: WARN...", and for an archive of another kind
// "UNPACK: WARN..." too) logs, fails (ArchiveFailed, IntegrityFailed), deletes
// MemberListFile and quarantines the archive. Deletes TestReportFile.
void ReadTestReport(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_INTEGRITY_H_
