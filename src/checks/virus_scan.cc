// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/virus_scan.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine.h"
#include "checks/quarantine_record.h"
#include "checks/time_bound.h"
#include "discovery/discovery.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/file_system.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

void ScanForViruses(RunState& s) {
  ShowLine(s, "Virus Scan -------=> ", LineColour::White, 0);
  RunCommand(s, ExtractArchiveCommand(s));
  ExpandNestedArchives(s);
  RunCommand(s, ScanCommand(s));
  ReadScanReport(s);
}

// PKUNZIP -o unpacks every archive nested in the upload as it writes it,
// eight levels down, so the first pass mostly finds its members there
// already; the passes go on below those eight. The archives unpacked are
// kept, not deleted after each pass: one that came out of a nested archive
// must stay for the next pass to unpack, and the scanner judges each whole
// too. Nothing is deleted, so the loop ends when a listing counts no more
// archives than the last pass unpacked; a chain that never ends stops at
// the limit.
void ExpandNestedArchives(RunState& s) {
  size_t unpacked = 0;  // the archives the last pass unpacked
  for (int pass = 1; pass <= kMaxNestedPasses; ++pass) {
    ListDirectory(s, s.settings.WorkDir);
    const size_t nested = ParseListing(s).size();
    if (nested <= unpacked) break;
    unpacked = nested;
    RunCommand(s, ExtractNestedArchivesCommand(s));
  }
}

namespace {

// The copy SCAN is to judge is in the work directory, whole. A COPY that
// failed (a full disk) leaves nothing there, and a scan of nothing says
// nothing of the file.
bool CopyArrived(RunState& s) {
  FileSystem& files = s.platform.files;
  const std::optional<uint64_t> size = files.FileSize(s.archive.CurrentArchive);
  return size && files.FileSize(s.settings.WorkDir + "\\" + s.archive.CurrentArchive) == size;
}

}  // namespace

void ScanFileAlone(RunState& s) {
  ShowLine(s, "Virus Scan -------=> ", LineColour::White, 0);
  const std::string copy = CopyToWorkDirCommand(s);
  RunCommand(s, copy);
  if (FailIfCommandTimedOut(s, kVirusCheck)) return;
  if (!CopyArrived(s)) {
    const std::string reason = std::string(kCommandFailed) + copy;
    s.archive.failure_reason = std::string(kVirusCheck) + ": " + reason;
    ShowLine(s, "Copy Failed!!!", LineColour::Red, 1);
    LogLine(s, s.archive.CurrentArchive + " Failed: Copy Failed!");
    ShowLine(s, LogLine(s, copy), LineColour::Red, 1);
    QuarantineArchive(s, kVirusCheck, {reason});
    s.archive.ArchiveFailed = true;
    return;
  }
  RunCommand(s, ScanCommand(s));
  ReadScanReport(s);
}

bool SaysScannerIsGone(const std::string& finding) {
  std::string rest = Trim(finding);
  if (UpperCase(Left(rest, 5)) != "FOUND") return false;
  rest = Trim(rest.substr(5));
  for (std::string_view name : {"Scan.Failed.NoEngine", "Scan.Failed.Unreachable"}) {
    if (rest.starts_with(name) && (rest.size() == name.size() || rest[name.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

void ReadScanReport(RunState& s) {
  TouchFile(s, s.temporary.ScanReportFile);
  {
    TextFileReader report(s, s.temporary.ScanReportFile);
    while (report.HasLine()) {
      const std::string finding = Trim(report.ReadLine());
      if (UpperCase(Left(finding, 5)) != "FOUND") continue;
      s.archive.failure_reason = "virus scan: " + Trim(finding.substr(5));
      s.archive.ArchiveFailed = true;
      if (SaysScannerIsGone(finding)) {
        // Nothing was learnt of the upload: it waits, as all uploads do
        // when there is no scanner at start.
        s.scanner_lost = true;
        ShowLine(s, "Not Tested: No Virus Scanner", LineColour::Red, 1);
        LogLine(s, s.archive.CurrentArchive + " Not Tested: No Virus Scanner!");
        ShowLine(s, LogLine(s, finding), LineColour::Red, 1);
        break;
      }
      ShowLine(s, "Virus Detected!!!", LineColour::Red, 1);
      LogLine(s, s.archive.CurrentArchive + " Virus Detected!!!");
      // The logged form, indented, is what the screen shows.
      ShowLine(s, LogLine(s, finding), LineColour::Red, 1);
      QuarantineArchive(s, kVirusCheck, {finding});
      break;  // only the first finding counts
    }
  }
  DeleteFile(s, s.temporary.ScanReportFile);
  if (!s.archive.ArchiveFailed && !FailIfCommandTimedOut(s, kVirusCheck)) {
    ShowLine(s, "PASS", LineColour::Green, 1);
  }
}

}  // namespace tarnove
