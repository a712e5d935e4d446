// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/integrity.h"

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine.h"
#include "checks/quarantine_record.h"
#include "checks/time_bound.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/screen.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

namespace {

// Runs the archive tester and reads its report, which decides whether the archive goes on to pass
// or is quarantined. Lines are compared trimmed and in upper case, so the report's indentation and
// case do not matter. Until a warning turns up, test lines yield the member list; a warning sets
// the failure flags in the run state, and the list is then deleted.
std::string Normalised(std::string_view line) { return UpperCase(Trim(line)); }

// Blanks between the name and WARN are optional, but nothing else may stand there: "PKUNZIP: (W18)
// Warning!" is no warning.
bool IsWarning(const std::string& line, const std::string& word) {
  return Left(line, word.size()) == word && Left(TrimLeft(line.substr(word.size())), 4) == "WARN";
}

// UNPACK reports a ZIP in PKUNZIP's own lines, so an archive it tests may
// warn under either name.
bool IsWarningLine(const RunState& s, const std::string& line) {
  if (IsWarning(line, "PKUNZIP:")) return true;
  return s.archive.route == UploadRoute::kArchive && IsWarning(line, "UNPACK:");
}

}  // namespace

void TestIntegrity(RunState& s) {
  ShowLine(s, "Checking CRC -----=> ", LineColour::White, 0);
  RunCommand(s, TestArchiveCommand(s));
  ReadTestReport(s);
}

void ReadTestReport(RunState& s) {
  TouchFile(s, s.temporary.TestReportFile);
  // Once set it stays, while `remembered` takes each warning's follower in turn; the line shown at
  // the end is the last follower.
  bool authentic = false;
  std::string remembered;
  std::vector<std::string> warnings;  // for the quarantine record
  {
    TextFileReader report(s, s.temporary.TestReportFile);
    TextFileWriter members(s, s.temporary.MemberListFile, WriteMode::kCreateOrEmpty);
    // ArchiveFailed is not cleared here, so it must be false on entry for a report without
    // warnings to pass.
    s.archive.IntegrityFailed = false;
    while (report.HasLine()) {
      const std::string line = report.ReadLine();
      const std::string normalised = Normalised(line);
      if (IsWarningLine(s, normalised)) {
        warnings.push_back(Trim(line));
        // The first warning gives the reason; later ones only add to `warnings`.
        if (s.archive.failure_reason.empty()) {
          std::string finding = Trim(line);
          size_t warning = UpperCase(finding).find("WARNING!");
          // 8 is the length of "WARNING!": "PKUNZIP: Warning! B.TXT failed CRC check" leaves
          // "B.TXT failed CRC check".
          if (warning != std::string::npos) finding = Trim(finding.substr(warning + 8));
          s.archive.failure_reason = "integrity test: " + finding;
        }
        LogLine(s, s.archive.CurrentArchive + " Failed CRC Check!");
        s.archive.ArchiveFailed = true;
        s.archive.IntegrityFailed = true;
        // The line after a warning is its follower, never a warning or a
        // test line of its own.
        if (report.HasLine()) {
          remembered = Normalised(report.ReadLine());
          if (Left(remembered, 7) == "AUTHENT") authentic = true;
        }
      } else if (!s.archive.ArchiveFailed && Left(normalised, 8) == "TESTING:") {
        s.platform.screen.WriteLine(normalised);
        // Character 9 is the blank after the colon, which leaves 12 characters for the name,
        // enough for an 8.3 name.
        members.WriteLine(Trim(Mid(normalised, 9, 21)));
      }
    }
    members.Close();
  }
  DeleteFile(s, s.temporary.TestReportFile);

  if (!s.archive.ArchiveFailed) {
    if (FailIfCommandTimedOut(s, kIntegrityCheck)) return;
    ShowLine(s, "PASS", LineColour::Green, 1);
    return;
  }
  DeleteFile(s, s.temporary.MemberListFile);
  ShowLine(s, "FAIL", LineColour::Red, 1);
  if (authentic) {
    // The logged form, indented, is what the screen shows.
    ShowLine(s, LogLine(s, remembered), LineColour::Red, 1);
  }
  QuarantineArchive(s, kIntegrityCheck, warnings);
}

}  // namespace tarnove
