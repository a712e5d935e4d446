#include "checks/time_bound.h"

#include <string>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine.h"

namespace tarnove {

bool FailIfCommandTimedOut(RunState& s, const char* check) {
  ArchiveInHand& archive = s.archive;
  if (!archive.command_timed_out || archive.ArchiveFailed) return false;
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
