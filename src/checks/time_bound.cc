// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/time_bound.h"

#include <string>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine.h"

namespace tarnove {

namespace {

// Turns an unusable command result into a failed archive: failure reason, red status lines, log
// lines, a QuarantineArchive call with the same reason, then ArchiveFailed. FailIfCommandTimedOut
// picks the case and hands an unwritten report to FailForReport; both work through the shared
// RunState.
bool FailForReport(RunState& s, const char* check) {
  ArchiveInHand& archive = s.archive;
  const std::string reason = "report not written: " + archive.unwritten;
  archive.failure_reason = std::string(check) + ": " + reason;
  ShowLine(s, "Report Not Written!!!", LineColour::Red, 1);
  LogLine(s, archive.CurrentArchive + " Failed: Report Not Written!");
  ShowLine(s, LogLine(s, archive.unwritten), LineColour::Red, 1);
  QuarantineArchive(s, check, {reason});
  archive.ArchiveFailed = true;
  return true;
}

}  // namespace

bool FailIfCommandTimedOut(RunState& s, const char* check) {
  ArchiveInHand& archive = s.archive;
  // An archive that has already failed keeps its first reason and isn't quarantined twice.
  if (archive.ArchiveFailed) return false;
  // When both flags are set, the timeout is the one reported.
  if (archive.report_not_written && !archive.command_timed_out) return FailForReport(s, check);
  if (!archive.command_timed_out) return false;
  // Only chooses the wording; a killed command gets here only with command_timed_out set too.
  const bool killed = archive.command_killed;
  const std::string reason =
      (killed ? "command ended by a signal: " : "command timed out: ") + archive.timed_out_command;
  archive.failure_reason = std::string(check) + ": " + reason;
  ShowLine(s, killed ? "Command Killed!!!" : "Timed Out!!!", LineColour::Red, 1);
  LogLine(s, archive.CurrentArchive +
                 (killed ? " Failed: Command Killed!" : " Failed: Command Timed Out!"));
  // The logged form, indented, is what the screen shows.
  ShowLine(s, LogLine(s, archive.timed_out_command), LineColour::Red, 1);
  QuarantineArchive(s, check, {reason});
  archive.ArchiveFailed = true;
  return true;
}

}  // namespace tarnove
