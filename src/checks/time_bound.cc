#include "checks/time_bound.h"

#include <string>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine.h"

namespace tarnove {

bool FailIfCommandTimedOut(RunState& s, const char* check) {
  if (!s.archive.command_timed_out || s.archive.ArchiveFailed) return false;
  const std::string reason =
      (s.archive.command_killed ? "command ended by a signal: " : "command timed out: ") +
      s.archive.timed_out_command;
  s.archive.failure_reason = std::string(check) + ": " + reason;
  s.ScratchLine = s.archive.command_killed ? "Command Killed!!!" : "Timed Out!!!";
  ShowLine(s, LineColour::Red, 1);
  s.ScratchLine =
      s.archive.CurrentArchive +
      (s.archive.command_killed ? " Failed: Command Killed!" : " Failed: Command Timed Out!");
  LogLine(s);
  s.ScratchLine = s.archive.timed_out_command;
  LogLine(s);
  ShowLine(s, LineColour::Red, 1);  // the logged form, indented
  s.archive.quarantine_check = check;
  s.archive.quarantine_reasons = {reason};
  QuarantineArchive(s);
  s.archive.ArchiveFailed = true;
  return true;
}

}  // namespace tarnove
