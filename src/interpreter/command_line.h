// SPDX-License-Identifier: GPL-2.0-or-later
// The command line that tarnove-cmd runs: a command word, its arguments and
// the redirections, as the disk operating system's interpreter reads them.
#ifndef TARNOVE_INTERPRETER_COMMAND_LINE_H_
#define TARNOVE_INTERPRETER_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnove {

struct Redirection {
  enum class Kind { kInput, kOutput, kAppend };  // "<", ">", ">>"
  Kind kind;
  std::string file;  // a DOS path
  bool operator==(const Redirection&) const = default;
};

struct ParsedCommand {
  std::string word;                       // "" when the line holds no command
  std::vector<std::string> args;          // the other words, in order
  std::vector<Redirection> redirections;  // in the order written
};

// Splits `line` into words at blanks (code 32; a run counts as one).
// "<", ">" and ">>" are redirections wherever they stand, with or without
// blanks around them, and take the next word as their file. Nothing else
// is special: "|", "&", ";", quotes and tabs are ordinary characters.
// Returns nullopt with *error set when a redirection has no file.
std::optional<ParsedCommand> ParseCommandLine(std::string_view line, std::string* error);

// The command line from tarnove-cmd's arguments: "/C" (any case) and the
// line, which may also come as several words that are joined with single
// blanks. nullopt when the first argument is not "/C".
std::optional<std::string> CommandLineFromArguments(const std::vector<std::string>& arguments);

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_COMMAND_LINE_H_
