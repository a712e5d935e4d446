// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-cmd: the command interpreter that the door runs as
// "tarnove-cmd /C LINE", with its built-in commands. No host shell is ever
// involved.
#ifndef TARNOVE_INTERPRETER_INTERPRETER_H_
#define TARNOVE_INTERPRETER_INTERPRETER_H_

#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"

namespace tarnove {

// The handler of a command word, matched without regard to a-z case; null
// for a word that names no command.
CommandHandler FindCommand(std::string_view word);

// Runs tarnove-cmd with `arguments` (those after the program name): sets up
// the redirections on descriptors 0 and 1, runs the command and returns the
// exit status: 0 on success; kOutputNotWrittenStatus (util/output_status.h)
// for an output redirection that cannot be set up or output that could
// not be written whole; another non-zero status for a missing "/C", an
// input redirection that cannot be set up, an unknown command ("Bad
// command or file name") or a command that failed. Messages of the
// interpreter itself go to standard error.
//
// Its DOS paths are resolved through `listings` when given (a command
// server's, which outlives the command), else through listings of its own.
int RunInterpreter(const std::vector<std::string>& arguments, ListingCache* listings = nullptr);

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_INTERPRETER_H_
