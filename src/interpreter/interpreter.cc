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

struct CommandRow {
  const char* name;
  CommandHandler handler;
};

constexpr CommandRow kCommands[] = {
    {"DIR", RunDir},
    {"COPY", RunCopy},
    {"PKUNZIP", RunPkunzipInModule},
    {"PKZIP", RunPkzipInModule},
    {"SCAN", RunScan},
};

// Opens the file of one redirection onto descriptor 0 or 1; false with a
// message naming the file and the reason.
bool Redirect(const Redirection& redirection, ListingCache& listings, std::ostream& err) {
  std::string host = ToHostPath(redirection.file, DriveLookupFromProcessEnvironment(), &listings);
  int flags = 0;
  int target = STDOUT_FILENO;
  switch (redirection.kind) {
    case Redirection::Kind::kInput:
      flags |= O_RDONLY;
      target = STDIN_FILENO;
      break;
    case Redirection::Kind::kOutput:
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

int RunInterpreter(const std::vector<std::string>& arguments, ListingCache* shared_listings) {
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::cout << "tarnove-cmd " << kVersion << "\n";
    return 0;
  }
  std::optional<std::string> line = CommandLineFromArguments(arguments);
  if (!line) {
    std::cerr << "tarnove-cmd: usage: tarnove-cmd /C COMMAND-LINE\n"
                 "Runs one command line: DIR, COPY, PKUNZIP, PKZIP or SCAN, with > FILE and "
                 "< FILE.\n";
    return 2;
  }
  std::string error;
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
  ListingCache& listings = shared_listings != nullptr ? *shared_listings : own_listings;
  for (const Redirection& redirection : command->redirections) {
    if (!Redirect(redirection, listings, std::cerr)) {
      // An output that cannot be had is a report that was never written.
      return redirection.kind == Redirection::Kind::kInput ? 1 : kOutputNotWrittenStatus;
    }
  }
  if (command->word.empty()) return 0;
  CommandHandler handler = FindCommand(command->word);
  if (handler == nullptr) {
    std::cerr << "Bad command or file name\n";
    return 1;
  }

  return RunHandler(handler, command->args, &listings);
}

}  // namespace tarnove
