// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/door_options.h"

#include "text/text.h"
#include "util/version.h"

namespace tarnove {

// Answers a command tail that is an option instead of a place to run: the text goes into a string
// and the exit status is returned, so printing and exiting are left to the caller. The usage is
// one fixed string; the line about the guides is added at run time because their location arrives
// as an argument.
const char kDoorUsage[] =
    "Usage: tarnove [DROP-FILE | NODE-DIRECTORY | NOMOVE]\n"
    "       tarnove --check [DROP-FILE | NODE-DIRECTORY]\n"
    "\n"
    "The upload-testing door. Run it with the upload directory as the current\n"
    "directory; it tests every ZIP archive there and moves failures to the\n"
    "quarantine directory.\n"
    "\n"
    "  DROP-FILE       the node's DOOR.SYS or DOOR32.SYS\n"
    "  NODE-DIRECTORY  the directory holding it (DOOR32.SYS when it has no DOOR.SYS)\n"
    "  NOMOVE          local mode, failed archives stay where they are\n"
    "  (nothing)       local mode: no caller, the log is LOCAL.RUN\n"
    "  --check         checks the set-up (configuration, quarantine, comment file,\n"
    "                  cut-off year, scanner, and the drop file when one is named)\n"
    "                  and tests nothing; exit status 0 when every line is OK\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "\n"
    "Environment:\n"
    "  PATH...                     directories (each followed by ';') searched for TARNOVE.CFG\n"
    "  COMSPEC                     the command interpreter (default: tarnove-cmd beside tarnove)\n"
    "  TARNOVE_COM1, TARNOVE_COM2  a device, 'stdio', 'fd:N' or 'tcp:HOST:PORT' for COM1 and COM2\n"
    "  TARNOVE_SCREEN              the local screen's file when the caller owns standard error\n"
    "  TARNOVE_CALLER_TIMEOUT      seconds a caller who takes nothing may hold up the echo\n"
    "  TARNOVE_DRIVE_X             host directory of drive X: in DOS paths\n"
    "  TARNOVE_CLAMD               clamd's socket (path or HOST:PORT)\n"
    "  TARNOVE_CLAMAV_DB           signatures of the in-process ClamAV engine\n"
    "  TARNOVE_SCAN_TIMEOUT        seconds a scan waits for the engine's answer\n"
    "  TARNOVE_UNPACK_LIMIT        bytes one unpacking command may write\n"
    "\n"
    "Exit status: 0 the run finished; 1 it stopped at start-up (a set-up mistake,\n"
    "no working virus scanner) or died on an error.\n";

// A returned 0 means only *out was written, 2 only *error; with nullopt both strings keep what
// they held.
std::optional<int> DoorOption(const std::string& tail, const std::string& guides, std::string* out,
                              std::string* error) {
  const std::string option = Trim(tail);
  // Comparing from position 0 is valid even for an empty string, so an empty tail or a lone "-"
  // gives nullopt instead of throwing.
  if (option.compare(0, 2, "--") != 0 && option != "-h") return std::nullopt;
  // The whole trimmed tail must match, case included: "--HELP" or "--help x" ends as an unknown
  // option.
  if (option == "--help" || option == "-h") {
    *out = std::string(kDoorUsage) + "See tarnove(1), TARNOVE.CFG(5) and the guides in " + guides +
           ".\n";
    return 0;
  }
  if (option == "--version") {
    *out = std::string("tarnove ") + kVersion + "\n";
    return 0;
  }
  *error = "tarnove: unknown option " + option + " (see tarnove --help)\n";
  // A "--check" that got this far would be refused here too, as no branch above knows it. Status 2
  // stays distinct from the 0 and 1 a run ends with.
  return 2;
}

}  // namespace tarnove
