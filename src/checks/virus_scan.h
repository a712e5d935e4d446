// The virus scan: unpack the archive and the archives inside it, scan.
#ifndef TARNOVE_CHECKS_VIRUS_SCAN_H_
#define TARNOVE_CHECKS_VIRUS_SCAN_H_

#include "run/run_state.h"

namespace tarnove {

// Unpacks CurrentArchive into the work directory, expands nested archives,
// runs SCAN into ScanReportFile and reads the report.
void ScanForViruses(RunState& s);

// Unpacks the ZIP archives found in the work directory, pass after pass,
// until none is left (at most 16 passes).
void ExpandNestedArchives(RunState& s);

// Reads ScanReportFile: the first line beginning FOUND fails the archive.
void ReadScanReport(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_VIRUS_SCAN_H_
