// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/scanner_probe.h"

#include <string_view>

#include "caller/status_display.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/screen.h"
#include "run/run_driver.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

// Runs the scanner's own check and turns its report into a verdict. ProbeScanner runs the command,
// collects the report's lines and hands them to ReadScannerCheck, which works on its arguments
// alone and touches no file or run state. CheckScannerAtStart acts on the verdict and lets the run
// go on only when the scanner is ready.
const char kScannerNotReadyLine[] = "Virus scanner not ready: your uploads will be checked later";

namespace {

constexpr std::string_view kEngine = "Engine: ";
constexpr std::string_view kNoEngine = "Engine: none (";
constexpr std::string_view kSignatures = "Signatures: ";
constexpr std::string_view kSignatureDate = "Signature date: ";
constexpr std::string_view kWarning = "Warning: ";
constexpr std::string_view kTestString = "EICAR test string: ";
constexpr std::string_view kFoundAs = "found as ";
constexpr std::string_view kNotFound = ": NOT found";

// The caller must have matched the prefix already: substr throws when the line is shorter than the
// prefix.
std::string After(const std::string& line, std::string_view prefix) {
  return line.substr(prefix.size());
}

}  // namespace

ScannerProbe ReadScannerCheck(const std::vector<std::string>& report, bool ran) {
  ScannerProbe probe;
  bool answered = false;
  bool test_string_found = false;
  std::string test_string_line;
  for (const std::string& raw : report) {
    const std::string line = Trim(raw);
    // This test must come before the one for kEngine, which is a prefix of kNoEngine; otherwise a
    // missing engine would count as an answer. "Engine: none (no socket)" becomes "no virus
    // scanner: no socket".
    if (line.starts_with(kNoEngine)) {
      std::string reason = After(line, kNoEngine);
      if (!reason.empty() && reason.back() == ')') reason.pop_back();
      probe.problem = "no virus scanner: " + reason;
    } else if (line.starts_with(kEngine)) {
      answered = true;
      probe.engine = After(line, kEngine);
    } else if (line.starts_with(kSignatures)) {
      probe.signatures = After(line, kSignatures);
    } else if (line.starts_with(kSignatureDate)) {
      probe.signature_date = After(line, kSignatureDate);
    } else if (line.starts_with(kWarning)) {
      probe.warnings.push_back(After(line, kWarning));
    } else if (line.starts_with(kTestString)) {
      // "EICAR test string: NOT found" also contains kNotFound, but it ends here and so becomes
      // the problem, not a warning.
      test_string_line = line;
      test_string_found = After(line, kTestString).starts_with(kFoundAs);
    } else if (line.find(kNotFound) != std::string::npos) {
      probe.warnings.push_back(line);
    }
  }
  // The first cause wins: no engine, then a time-out, then no answer, then a missed test string.
  // Whatever was read before the cause was settled stays in the probe.
  if (!probe.problem.empty()) return probe;
  if (!ran) {
    probe.problem = "the scanner's check (SCAN --check) ran past its time bound";
  } else if (!answered) {
    // An interpreter of the sysop's own whose SCAN knows no --check, or
    // one that did not run.
    probe.problem = "the scanner gave no answer to SCAN --check";
  } else if (!test_string_found) {
    probe.problem = "the scanner (" + probe.engine +
                    ") does not find the EICAR test string, so its signatures are not loaded" +
                    (test_string_line.empty() ? "" : " (" + test_string_line + ")");
  } else {
    probe.ready = true;
  }
  return probe;
}

ScannerProbe ProbeScanner(RunState& s) {
  const bool ran = RunCommand(s, ScannerCheckCommand(s));
  // No archive is in hand: a time-out is this check's alone.
  s.archive = ArchiveInHand();
  std::vector<std::string> report;
  // The command may have written no report. Touching the name first gives the reader a file to
  // open, and an empty report then ends as "gave no answer".
  TouchFile(s, s.temporary.ScanReportFile);
  {
    // The inner block ends the reader's life before the file is deleted.
    TextFileReader reader(s, s.temporary.ScanReportFile);
    while (reader.HasLine()) report.push_back(reader.ReadLine());
  }
  DeleteFile(s, s.temporary.ScanReportFile);
  return ReadScannerCheck(report, ran);
}

void CheckScannerAtStart(RunState& s) {
  ScannerProbe probe = ProbeScanner(s);
  // Warnings are shown for a ready scanner too; they do not stop the run.
  for (const std::string& warning : probe.warnings) {
    s.platform.screen.WriteLine("Virus scanner: " + warning);
  }
  if (probe.ready) return;
  ShowLine(s, kScannerNotReadyLine, LineColour::Yellow, 1);
  StopRun(s, "Uploads not tested, " + probe.problem + " (see tarnove --check)");
}

}  // namespace tarnove
