// SPDX-License-Identifier: GPL-2.0-or-later
#include "external/run_command.h"

#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "platform/fatal.h"
#include "platform/program_runner.h"
#include "platform/screen.h"
#include "state/door_files.h"
#include "util/output_status.h"

namespace tarnove {

std::string InterpreterProgram(const Environment& environment) {
  return environment.Has("COMSPEC") ? environment.Get("COMSPEC") : "\\COMMAND.COM";
}

bool RunCommand(RunState& s, const std::string& command_line) {
  if (command_line.size() > kMaxCommandLine) {
    Fatal(s.platform.screen, s.platform.process, "Illegal function call",
          "command line longer than " + std::to_string(kMaxCommandLine) +
              " characters: " + command_line);
  }
  // A stop asked for now waits for no further command; one asked for while
  // this one ran takes effect once it has ended, so no archive is left
  // half-rewritten.
  StopIfRequested(s);
  const std::string program = InterpreterProgram(s.platform.environment);
  int exit_status = 0;
  const int error = s.platform.programs.Run(program, {"/C", command_line}, &exit_status);
  const bool stopped = error == ETIMEDOUT || error == kCommandKilled;
  if (stopped) {
    // Either way its output may be cut short: a scan report that ends
    // early would read as clean, so the archive's check fails instead.
    s.platform.screen.WriteLine(error == ETIMEDOUT
                                    ? "Command stopped, it ran past its time bound: " + command_line
                                    : "Command ended by a signal: " + command_line);
    ArchiveInHand& archive = s.archive;
    if (!archive.command_timed_out) archive.command_killed = error == kCommandKilled;
    archive.command_timed_out = true;
    if (archive.timed_out_command.empty()) archive.timed_out_command = command_line;
  } else if (error != 0) {
    Fatal(s.platform.screen, s.platform.process,
          error == ENOMEM || error == E2BIG ? "Out of memory" : "Illegal function call",
          "cannot start " + program + ": " + std::strerror(error));
  } else if (exit_status == kOutputNotWrittenStatus &&
             command_line.find('>') != std::string::npos) {
    // Its report is cut short or missing: read as it is, an empty scan
    // report would pass a virus, an empty listing find no uploads.
    s.platform.screen.WriteLine("Command could not write its report: " + command_line);
    NoteOutOfRoom(s, command_line);
  }
  StopIfRequested(s);
  return !stopped;
}

}  // namespace tarnove
