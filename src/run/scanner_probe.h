// SPDX-License-Identifier: GPL-2.0-or-later
// The virus scanner checked before any upload is tested: "SCAN --check"
// run through the interpreter, the test a sysop runs as "tarnove-cmd /C
// SCAN --check". With the in-process engine the check starts the run's
// engine, which every SCAN of the run then uses: the signatures are
// loaded once either way.
#ifndef TARNOVE_RUN_SCANNER_PROBE_H_
#define TARNOVE_RUN_SCANNER_PROBE_H_

#include <string>
#include <vector>

#include "state/run_state.h"

namespace tarnove {

// What the check found.
struct ScannerProbe {
  // The engine answers and finds the EICAR test string: its signatures
  // are loaded. Only then may an upload be tested.
  bool ready = false;
  std::string problem;         // when not ready: what is wrong
  std::string engine;          // the engine, as SCAN names it
  std::string signatures;      // how many ("not reported by clamd")
  std::string signature_date;  // YYYY-MM-DD, or "not reported"
  // What the engine fails to report that it should (a clamd.conf setting
  // to change), and SCAN's own warnings.
  std::vector<std::string> warnings;
};

// The line the caller gets when the scanner is not ready: the uploads stay
// for a later run, and nobody is told they carry a virus.
extern const char kScannerNotReadyLine[];

// Runs ScannerCheckCommand, reads the report from ScanReportFile and
// deletes it. The temporary names must be formed.
ScannerProbe ProbeScanner(RunState& s);

// What the lines of a SCAN --check report say (or of its first part, the
// engine and the test string, which is all that readiness needs); `ran`
// false for a check stopped at its time bound.
ScannerProbe ReadScannerCheck(const std::vector<std::string>& report, bool ran);

// The door's start-up check: ProbeScanner; its warnings go to the local
// screen. When the scanner is not ready, the caller gets
// kScannerNotReadyLine and the run stops at start (StopRun, status 1),
// the local screen saying what is wrong; nothing is tested or moved.
void CheckScannerAtStart(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_RUN_SCANNER_PROBE_H_
