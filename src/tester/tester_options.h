// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of tarnove-test.
#ifndef TARNOVE_TESTER_TESTER_OPTIONS_H_
#define TARNOVE_TESTER_TESTER_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

namespace tarnove {

struct TesterOptions {
  std::string config{};       // --config FILE; "" to search PATH entries as the door does
  std::string log{};          // --log FILE; "" for no activity log
  bool no_move = false;       // --no-move: failures stay where they are
  bool verdict_only = false;  // --verdict-only: nothing changed, moved or deleted
  bool help = false;
  bool version = false;
  std::vector<std::string> files{};  // as given
};

extern const char kTesterUsage[];

// Parses the arguments after the program name. Options come before the
// files; "--" ends them, so a file may begin with "-". nullopt with *error
// for an unknown option, an option without its value, or no file (unless
// --help or --version).
std::optional<TesterOptions> ParseTesterOptions(const std::vector<std::string>& args,
                                                std::string* error);

}  // namespace tarnove

#endif  // TARNOVE_TESTER_TESTER_OPTIONS_H_
