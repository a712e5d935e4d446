// SPDX-License-Identifier: GPL-2.0-or-later
#include "interpreter/command_line.h"

namespace tarnove {

namespace {

bool EndsWord(char c) { return c == ' ' || c == '<' || c == '>'; }

}  // namespace

std::optional<ParsedCommand> ParseCommandLine(std::string_view line, std::string* error) {
  ParsedCommand command;
  size_t pos = 0;
  auto skip_blanks = [&] {
    while (pos < line.size() && line[pos] == ' ') ++pos;
  };
  auto next_word = [&] {
    size_t start = pos;
    while (pos < line.size() && !EndsWord(line[pos])) ++pos;
    return std::string(line.substr(start, pos - start));
  };
  for (skip_blanks(); pos < line.size(); skip_blanks()) {
    char c = line[pos];
    if (c == '<' || c == '>') {
      Redirection redirection{Redirection::Kind::kInput, ""};
      const char* sign = c == '<' ? "<" : ">";
      ++pos;
      if (c == '>') {
        redirection.kind = Redirection::Kind::kOutput;
        if (pos < line.size() && line[pos] == '>') {
          redirection.kind = Redirection::Kind::kAppend;
          sign = ">>";
          ++pos;
        }
      }
      skip_blanks();
      redirection.file = next_word();
      if (redirection.file.empty()) {
        *error = std::string("Redirection ") + sign + " without a file name";
        return std::nullopt;
      }
      command.redirections.push_back(std::move(redirection));
    } else if (command.word.empty()) {
      command.word = next_word();
    } else {
      command.args.push_back(next_word());
    }
  }
  return command;
}

std::optional<std::string> CommandLineFromArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty() || (arguments[0] != "/C" && arguments[0] != "/c")) return std::nullopt;
  std::string line;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) line += ' ';
    line += arguments[i];
  }
  return line;
}

}  // namespace tarnove
