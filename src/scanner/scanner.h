// SPDX-License-Identifier: GPL-2.0-or-later
// The virus scan command SCAN, on ClamAV.
//
//   SCAN DIR      scans every regular file under DIR (a DOS path; links are
//                 not followed) and writes the report to standard output: a
//                 banner, "Found NAME in PATH" for each file found, and a
//                 summary line. Exit status 0 when nothing was found, 1 when
//                 something was, 2 when a file or the engine failed. The
//                 copy of an archive PKUNZIP -o left there
//                 (util/archive_copy.h) is scanned raw, in overlapping
//                 pieces when it is larger than the engine reads whole,
//                 and its findings are reported in the archive's DOS name;
//                 the engine's own unpacking limits met inside it are no
//                 finding, its members being unpacked beside it.
//   SCAN --check  loads the engine, scans the EICAR test string and says
//                 what it found; exit status 0 only when it was found.
//
// The engine is the clamd named by TARNOVE_CLAMD, or else libclamav with
// the signatures in TARNOVE_CLAMAV_DB, run by tarnove-clamav beside the
// running executable or in its installed place (CompanionPath). It fails
// closed: a file not scanned whole is reported found, under a Scan.Failed.
// name when the engine gave none, and with no engine at all the report is
// the one line "Found Scan.Failed.NoEngine (REASON) in DIR".
#ifndef TARNOVE_SCANNER_SCANNER_H_
#define TARNOVE_SCANNER_SCANNER_H_

#include <memory>
#include <string>
#include <vector>

#include "command/command.h"
#include "dospath/dos_path.h"
#include "scanner/settings.h"
#include "util/environment.h"

namespace tarnove {

int RunScan(const std::vector<std::string>& args, CommandIo& io);

// The first part of SCAN --check alone, for a program that checks its
// scanner before every call (tarnove-test): the engine started, its
// signatures and the EICAR test string, in SCAN --check's own lines,
// without the probes of what the engine fails closed on (which only warn,
// and cost clamd an archive nested past its limits). Takes no arguments;
// exit status 0 only when the test string was found.
int RunScanReadiness(const std::vector<std::string>& args, CommandIo& io);

namespace scanner {

// What SCAN takes from the process, so that tests can give their own.
struct ScanContext {
  std::shared_ptr<const Environment> environment;  // never null
  DriveLookup drives;
  std::string helper_program;  // the tarnove-clamav to run; "" when none can be found
};

// The process environment, its drive map, and the tarnove-clamav beside
// the running executable or in its installed place (CompanionPath).
ScanContext ProcessScanContext();

int RunScanCommand(const std::vector<std::string>& args, CommandIo& io, const ScanContext& context);
int RunScanReadinessCommand(const std::vector<std::string>& args, CommandIo& io,
                            const ScanContext& context);

}  // namespace scanner

}  // namespace tarnove

#endif  // TARNOVE_SCANNER_SCANNER_H_
