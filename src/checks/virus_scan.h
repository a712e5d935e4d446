// SPDX-License-Identifier: GPL-2.0-or-later
// The virus scan: unpack the archive and the archives inside it, scan.
#ifndef TARNOVE_CHECKS_VIRUS_SCAN_H_
#define TARNOVE_CHECKS_VIRUS_SCAN_H_

#include "state/run_state.h"

namespace tarnove {

// The most unpacking passes over the work directory's archives: an archive
// that holds itself, or a chain of any depth, must not hold up the run.
constexpr int kMaxNestedPasses = 16;

// Unpacks CurrentArchive into the work directory, expands nested archives,
// runs SCAN into ScanReportFile and reads the report.
void ScanForViruses(RunState& s);

// Unpacks the ZIP archives of the work directory ("PKUNZIP -o TARNOVE\*.zip
// TARNOVE"), pass after pass, while a listing counts more archives than the
// pass before unpacked, at most kMaxNestedPasses times. The archives stay in
// the work directory for the scanner.
void ExpandNestedArchives(RunState& s);

// True when the report line `finding` (FOUND, any case, after blanks) says
// the engine could not be had at all (Scan.Failed.NoEngine, or
// Scan.Failed.Unreachable: clamd no longer answers), which says nothing of
// the files. A file the engine could not read or a limit it met is no such
// finding.
bool SaysScannerIsGone(const std::string& finding);

// Reads ScanReportFile: the first line beginning FOUND (any case, after
// blanks) is shown, logged with the archive's name, and fails and
// quarantines the archive; the rest is not read. A first finding that
// SaysScannerIsGone instead shows and logs "Not Tested: No Virus Scanner",
// fails the archive without quarantining it and sets s.scanner_lost.
// Deletes ScanReportFile and shows PASS when nothing was found.
void ReadScanReport(RunState& s);

// The start of a failure reason for a command that did not do its work
// (the copy of ScanFileAlone), before the command line: the file was not
// judged.
inline constexpr char kCommandFailed[] = "command failed: ";

// The scan of a file that is no archive: the heading, the file copied whole
// into the work directory ("copy NAME TARNOVE\"), SCAN, and the report
// read as ReadScanReport reads it. A copy that is not there whole
// afterwards (a full disk) fails the file unscanned: "Copy Failed!!!" in
// red, logged with the command line, the failure reason kVirusCheck + ": "
// + kCommandFailed + the line, and the file quarantined. A copy stopped at
// its time bound fails as FailIfCommandTimedOut says. The caller empties
// the work directory.
void ScanFileAlone(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_VIRUS_SCAN_H_
