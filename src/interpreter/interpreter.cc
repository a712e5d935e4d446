// SPDX-License-Identifier: GPL-2.0-or-later
#include "interpreter/interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "builtins/builtins.h"
#include "command/run_handler.h"
#include "dospath/dos_path.h"
#include "dospath/pinned_names.h"
#include "interpreter/archive_loader.h"
#include "interpreter/command_line.h"
#include "scanner/scanner.h"
#include "util/ascii.h"
#include "util/environment.h"
#include "util/errno_text.h"
#include "util/fd.h"
#include "util/output_status.h"
#include "util/version.h"

namespace tarnove {

namespace {

// Runs one DOS command line inside the calling process. RunInterpreter answers the version and
// help switches, takes the line out of the arguments, parses it, loads the pinned names, puts the
// redirections onto descriptors 0 and 1, and only then looks the word up in the table and calls
// its handler. Because the redirections come before the lookup, an unknown command still creates
// or empties its output file. One ListingCache, the caller's or a local one, resolves the
// redirection paths and is passed on to the handler.
struct CommandRow {
  const char* name;
  CommandHandler handler;
};

// FindCommand scans these rows in order. A command added here also needs its lines in
// kInterpreterUsage, which is kept by hand.
constexpr CommandRow kCommands[] = {
    {"DIR", RunDir},
    {"COPY", RunCopy},
    {"PKUNZIP", RunPkunzipInModule},
    {"PKZIP", RunPkzipInModule},
    {"SCAN", RunScan},
    {"UNPACK", RunUnpackInModule},
};

// Opens the file of one redirection onto descriptor 0 or 1; false with a
// message naming the file and the reason.
bool Redirect(const Redirection& redirection, ListingCache& listings, std::ostream& err) {
  // The DOS path is resolved through the same listings the command will use, so a directory listed
  // for the redirection need not be listed again for the arguments.
  std::string host = ToHostPath(redirection.file, DriveLookupFromProcessEnvironment(), &listings);
  int flags = 0;
  // Output is the default target: only kInput changes it, so ">" and ">>" both land on descriptor
  // 1.
  int target = STDOUT_FILENO;
  switch (redirection.kind) {
    case Redirection::Kind::kInput:
      flags |= O_RDONLY;
      target = STDIN_FILENO;
      break;
    case Redirection::Kind::kOutput:
      // O_TRUNC empties an existing file at the moment it is opened, before the command has run or
      // is even known to exist.
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Redirection::Kind::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  UniqueFd file = OpenFile(host, flags, 0666);
  if (!file.valid()) {
    err << "tarnove-cmd: cannot open " << redirection.file << " (" << host
        << "): " << ErrnoText(errno) << "\n";
    return false;
  }
  int result;
  // A dup2 cut off by a signal is tried again; any other failure is reported and stops the
  // command.
  do {
    result = ::dup2(file.get(), target);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    err << "tarnove-cmd: cannot redirect to " << redirection.file << ": " << ErrnoText(errno)
        << "\n";
    return false;
  }
  return true;
}

}  // namespace

CommandHandler FindCommand(std::string_view word) {
  for (const CommandRow& row : kCommands) {
    if (EqualsIgnoringAsciiCase(word, row.name)) return row.handler;
  }
  return nullptr;
}

const char kInterpreterUsage[] =
    "Usage: tarnove-cmd /C COMMAND-LINE\n"
    "\n"
    "The command interpreter of the Tarnove door: runs one DOS command line, never\n"
    "through a shell. The commands, in any case:\n"
    "  DIR [DIRECTORY | PATTERN]       the DOS listing, every name in 8.3 form\n"
    "  COPY SOURCE TARGET              one file\n"
    "  PKUNZIP -t | -v ARCHIVE         test, or list verbosely\n"
    "  PKUNZIP -o ARCHIVE DIRECTORY    unpack, flat, never over another file\n"
    "  PKZIP -d ARCHIVE MEMBER         delete a member\n"
    "  PKZIP -z ARCHIVE < COMMENT      replace the archive comment\n"
    "  SCAN DIRECTORY                  scan with ClamAV\n"
    "  SCAN --check                    test the scanner's set-up\n"
    "  UNPACK -t | -v ARCHIVE          PKUNZIP's -t and -v for ARC, PAK, ZOO, ARJ, LHA,\n"
    "                                  RAR, 7z, CAB, tar and compressed streams\n"
    "  UNPACK -o ARCHIVE DIRECTORY     unpack any of them as PKUNZIP -o does\n"
    "  UNPACK -i FILES                 the archive kind of each file, by content\n"
    "Redirections: > FILE (created or emptied), >> FILE (appended), < FILE.\n"
    "Paths are DOS paths: \\ or / between names, a drive letter X: through\n"
    "TARNOVE_DRIVE_X. See tarnove-cmd(1).\n";

int RunInterpreter(const std::vector<std::string>& arguments, ListingCache* shared_listings) {
  // The switches count only when they stand alone; with anything beside them the arguments go on
  // to CommandLineFromArguments.
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::cout << "tarnove-cmd " << kVersion << "\n";
    return 0;
  }
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << kInterpreterUsage;
    return 0;
  }
  std::optional<std::string> line = CommandLineFromArguments(arguments);
  if (!line) {
    std::cerr << "tarnove-cmd: usage: tarnove-cmd /C COMMAND-LINE (see tarnove-cmd --help)\n";
    return 2;
  }
  std::string error;
  // Parsing comes before any file is opened, so a malformed line such as "DIR >" creates and
  // empties nothing.
  std::optional<ParsedCommand> command = ParseCommandLine(*line, &error);
  if (!command) {
    std::cerr << "tarnove-cmd: " << error << "\n";
    return 1;
  }
  // The run's names as they stand now: the door pins a name again once
  // it has rewritten the archive it stands for.
  std::string pins_error;
  if (!LoadPinnedNames(HostEnvironment(), &pins_error)) {
    std::cerr << "tarnove-cmd: " << pins_error << "\n";
    return 1;
  }
  ListingCache own_listings;
  // With shared listings, what this command lists stays in the caller's cache after the return,
  // which is what the command server hands on to later commands.
  ListingCache& listings = shared_listings != nullptr ? *shared_listings : own_listings;
  // The first failure ends the command, and the redirections after it are not opened: with a
  // missing input file first, the output file named later on the line is never created. Of two
  // outputs, both files are opened and the last one receives the text.
  for (const Redirection& redirection : command->redirections) {
    if (!Redirect(redirection, listings, std::cerr)) {
      // An output that cannot be had is a report that was never written.
      return redirection.kind == Redirection::Kind::kInput ? 1 : kOutputNotWrittenStatus;
    }
  }
  // A line without a command word has done its work once its redirections are set up, so it
  // succeeds.
  if (command->word.empty()) return 0;
  CommandHandler handler = FindCommand(command->word);
  if (handler == nullptr) {
    std::cerr << "Bad command or file name\n";
    return 1;
  }

  return RunHandler(handler, command->args, &listings);
}

}  // namespace tarnove
