// SPDX-License-Identifier: GPL-2.0-or-later
#include "tester/tester_options.h"

namespace tarnove {

// Turns the tester's arguments into a TesterOptions value, or into a one-line error text that is
// handed back, not printed. The parser makes one pass over the options, then copies the remaining
// arguments as file names without looking at them. Asking for help or the version only sets a
// flag, and acting on it is left to the caller.
const char kTesterUsage[] =
    "Usage: tarnove-test [--config FILE] [--no-move] [--verdict-only] [--log FILE] FILE...\n"
    "\n"
    "Puts each FILE through the door's checks, for a board's upload hook: the\n"
    "integrity test, the virus scan (nested archives too), advertisement removal,\n"
    "the date check and comment replacement for a ZIP archive, the virus scan\n"
    "alone for any other file; a file that fails is moved to the quarantine\n"
    "directory.\n"
    "\n"
    "  --config FILE   the TARNOVE.CFG to use (default: found along the PATH...\n"
    "                  entries, as the door finds it)\n"
    "  --no-move       failures stay where they are\n"
    "  --verdict-only  change, move and delete nothing: no advertisement removal,\n"
    "                  no comment, no quarantine\n"
    "  --log FILE      append the activity log lines to FILE\n"
    "  --help, --version\n"
    "\n"
    "Standard output: one line per check, then per file its name and \"passed\",\n"
    "\"failed: REASON\" or \"could not be tested: REASON\". Standard error: that\n"
    "last line per file, and real errors only.\n"
    "Exit status: 0 every file passed; 1 a file failed a check; 2 a file could\n"
    "not be tested (missing, unreadable, no usable configuration, no working\n"
    "scanner, a scanner or a command that failed on it).\n";

std::optional<TesterOptions> ParseTesterOptions(const std::vector<std::string>& args,
                                                std::string* error) {
  TesterOptions options;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Steps past the "--" itself, so it does not end up among the files.
    if (arg == "--") {
      ++i;
      break;
    }
    // A single dash does not make an option: "-" or "-x" ends the loop with i still on it, and is
    // kept as the first file.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) break;
    if (arg == "--config" || arg == "--log") {
      // An empty value is refused because "" in the options means not given. Any other value is
      // taken as it is: "--config --log x" makes "--log" the configuration and x a file.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = "tarnove-test: " + arg + " needs a file";
        return std::nullopt;
      }
      (arg == "--config" ? options.config : options.log) = args[++i];
    } else if (arg == "--no-move") {
      options.no_move = true;
    } else if (arg == "--verdict-only") {
      options.verdict_only = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      *error = "tarnove-test: unknown option " + arg + " (see tarnove-test --help)";
      return std::nullopt;
    }
  }
  options.files.assign(args.begin() + static_cast<long>(i), args.end());
  // Tested after the loop, so --help may stand anywhere among the options; "--help --bad" still
  // fails on the unknown one.
  if (options.files.empty() && !options.help && !options.version) {
    *error = "tarnove-test: no file to test (see tarnove-test --help)";
    return std::nullopt;
  }
  return options;
}

}  // namespace tarnove
