// SPDX-License-Identifier: GPL-2.0-or-later
// The archive commands behind PKUNZIP and PKZIP, with their settings
// passed in rather than read from the environment, so tests and the
// benchmark can run them directly.
#ifndef TARNOVE_ARCHIVER_COMMANDS_H_
#define TARNOVE_ARCHIVER_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "command/command.h"
#include "dospath/dos_path.h"

namespace tarnove {

constexpr uint64_t kDefaultUnpackLimit = uint64_t{1} << 30;

struct ArchiverOptions {
  // Bytes that one extraction command may write; an archive whose members
  // declare more fails the test.
  uint64_t unpack_limit = kDefaultUnpackLimit;
  // Members tested or unpacked at once, each thread with its own member
  // reader; the report is the same whatever the number.
  int threads = 1;
  DriveLookup drives;
  // The caller's way from a DOS path to a host path (CommandIo::to_host);
  // when empty, ToHostPath with `drives`.
  std::function<std::string(std::string_view dos_path)> to_host;

  std::string HostPath(std::string_view dos_path) const {
    return to_host ? to_host(dos_path) : ToHostPath(dos_path, drives);
  }
};

// The settings from TARNOVE_UNPACK_LIMIT (bytes) and the machine; a value
// that is not a number is reported on `err` and the default is used.
ArchiverOptions OptionsFromEnvironment(std::ostream& err);

// OptionsFromEnvironment for a command run with `io`, resolving its paths
// the caller's way.
ArchiverOptions OptionsFor(CommandIo& io);

// The member-reading threads of a command on this machine (ArchiverOptions'
// `threads`): told once per process, so that a process that forks
// commands (the command server) tells it for all of them.
int ArchiveThreads();

// The name under which a member is shown, compared and extracted: the
// DOS-safe form of its stored name, a directory's trailing separator
// dropped first so "SUB/" shows as SUB.
std::string MemberDisplayName(std::string_view raw_name);

// PKUNZIP -t: tests every member of archive `dos_name`. Returns 0 when all
// passed.
int TestArchive(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out);

// PKUNZIP -v: the verbose listing.
int ListArchive(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out);

// PKUNZIP -o: extracts archive `dos_source` (which may end in a wildcard
// such as TARNOVE\*.ZIP, matched without case in the DOS view) into
// directory `dos_dir`, each archive as ExtractArchiveFile (extract.h) does,
// of whatever kind its content tells, with one record and one unpack limit
// for the whole command. Warning lines start with `program` + ": ".
// Returns 0 when everything was unpacked.
int ExtractArchives(const std::string& dos_source, const std::string& dos_dir,
                    const ArchiverOptions& options, std::ostream& out,
                    std::string_view program = "PKUNZIP");

// Whether PKZIP -z and -d flush what they rewrite (the new archive and its
// directory) before they report it replaced; on unless turned off for the
// whole process, as by one whose archives are private copies that nothing
// keeps after a crash and that flushes what it does keep itself
// (tarnove-test, whose upload takes the changed copy only at its end).
void SetRewritesFlushed(bool on);
bool RewritesFlushed();

// PKZIP -z: replaces the archive comment with what `in_fd` holds. An
// archive whose comment is that already is left as it is, not written.
int ReplaceComment(const std::string& dos_name, int in_fd, const ArchiverOptions& options,
                   std::ostream& out);

// PKZIP -d: deletes the members of archive `dos_name` whose display name
// is `member` (compared without case), keeping every other member's local
// record byte for byte. An archive that would be left without members is
// left as it is.
int DeleteMembers(const std::string& dos_name, const std::string& member,
                  const ArchiverOptions& options, std::ostream& out);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_COMMANDS_H_
