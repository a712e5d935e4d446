// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/archiver.h"

#include <cstdlib>
#include <thread>

#include "archiver/commands.h"
#include "util/ascii.h"
#include "util/environment.h"

namespace tarnove {
namespace {

// Reads a plain decimal count. An empty string, a sign, a blank or a unit letter fails, and *value
// is written only on success.
bool ParseByteCount(const char* text, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, as the product could wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes, while a 6 fails.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

}  // namespace

ArchiverOptions OptionsFromEnvironment(std::ostream& err) {
  ArchiverOptions options;
  HostEnvironment environment;
  options.drives = DriveLookupFrom(environment);
  std::string limit = environment.Get("TARNOVE_UNPACK_LIMIT");
  // A variable that is set but empty is reported as a bad number; an unset one keeps the built-in
  // limit silently.
  if (environment.Has("TARNOVE_UNPACK_LIMIT") &&
      !ParseByteCount(limit.c_str(), &options.unpack_limit)) {
    options.unpack_limit = kDefaultUnpackLimit;
    err << "TARNOVE_UNPACK_LIMIT is not a number of bytes: \"" << limit << "\"; using "
        << kDefaultUnpackLimit << "\n";
  }
  options.threads = ArchiveThreads();
  return options;
}

// hardware_concurrency() may return 0 when the count is unknown, which gives one thread. The
// preload entry point calls this too, so that processes forked afterwards inherit the result.
int ArchiveThreads() {
  // Two handles already halve the time of a large test; more would take
  // cores from the other nodes of the board. Counting the cores reads
  // /sys: once is enough.
  static const int threads = std::thread::hardware_concurrency() >= 2 ? 2 : 1;
  return threads;
}

ArchiverOptions OptionsFor(CommandIo& io) {
  ArchiverOptions options = OptionsFromEnvironment(io.err);
  options.to_host = io.to_host;
  return options;
}

// Trailing separators go first, so that "SUB/DIR/" is named as "SUB/DIR" is. A name made only of
// separators becomes empty.
std::string MemberDisplayName(std::string_view raw_name) {
  while (!raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\')) {
    raw_name.remove_suffix(1);
  }
  return DosSafeMemberName(raw_name);
}

// The operand count is part of the match, so -t with two archives gets the usage and status 2. The
// environment is read only once a line is accepted.
int RunPkunzip(const std::vector<std::string>& args, CommandIo& io) {
  std::string option = args.empty() ? "" : AsciiLowerCase(args[0]);
  if ((option == "-t" || option == "-v") && args.size() == 2) {
    ArchiverOptions options = OptionsFor(io);
    return option == "-t" ? TestArchive(args[1], options, io.out)
                          : ListArchive(args[1], options, io.out);
  }
  if (option == "-o" && args.size() == 3) {
    ArchiverOptions options = OptionsFor(io);
    return ExtractArchives(args[1], args[2], options, io.out);
  }
  io.err << "Usage: PKUNZIP -t ARCHIVE | -v ARCHIVE | -o ARCHIVE DIRECTORY\n";
  return 2;
}

int RunPkzip(const std::vector<std::string>& args, CommandIo& io) {
  std::string option = args.empty() ? "" : AsciiLowerCase(args[0]);
  if (option == "-z" && args.size() == 2) {
    ArchiverOptions options = OptionsFor(io);
    // The new comment comes from the command's input descriptor, where the redirection put it.
    return ReplaceComment(args[1], io.in_fd, options, io.out);
  }
  if (option == "-d" && args.size() == 3) {
    ArchiverOptions options = OptionsFor(io);
    return DeleteMembers(args[1], args[2], options, io.out);
  }
  io.err << kPkzipUsage;
  return 2;
}

}  // namespace tarnove
