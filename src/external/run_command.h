// SPDX-License-Identifier: GPL-2.0-or-later
// Running command lines through the command interpreter.
#ifndef TARNOVE_EXTERNAL_RUN_COMMAND_H_
#define TARNOVE_EXTERNAL_RUN_COMMAND_H_

#include <string>

#include "platform/environment.h"
#include "state/run_state.h"

namespace tarnove {

// The longest command line the interpreter takes.
constexpr size_t kMaxCommandLine = 124;

// The interpreter program: the value of the first environment entry named
// COMSPEC, or "\COMMAND.COM" when there is none.
std::string InterpreterProgram(const Environment& environment);

// Runs the interpreter with the arguments "/C" and `command_line` and waits
// for it to end. Returns true when the command ran to its end. A command
// stopped at its time bound, or ended by a signal, is said on the local
// screen, marks the archive in hand (command_timed_out, command_killed),
// which its check then fails, and returns false. Of the exit status one
// value alone is looked at, for a line that redirects its output:
// kOutputNotWrittenStatus (util/output_status.h), a report that could not
// be written whole, is said on the local screen and noted
// (NoteOutOfRoom): its check fails and the run stops after the archive. A command line over 124
// characters, or an interpreter that cannot be started, ends the run ("Illegal function call"; "Out
// of memory" when memory is short).
bool RunCommand(RunState& s, const std::string& command_line);

}  // namespace tarnove

#endif  // TARNOVE_EXTERNAL_RUN_COMMAND_H_
