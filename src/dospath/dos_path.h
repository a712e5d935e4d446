// The DOS view of host paths: how a DOS path that the door forms or reads
// (drive letter, backslashes, upper-cased names, 8.3 aliases) finds its file
// on a case-sensitive Linux file system. The door's file operations and every
// command of tarnove-cmd resolve through this one module, so they agree.
#ifndef TARNOVE_DOSPATH_DOS_PATH_H_
#define TARNOVE_DOSPATH_DOS_PATH_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnove {

// Host directory for a drive letter ('A' to 'Z', upper case), or "" when no
// TARNOVE_DRIVE_X entry names one (the drive is then "/").
using DriveLookup = std::function<std::string(char drive)>;

// A DriveLookup that reads TARNOVE_DRIVE_X from the process environment.
DriveLookup DriveLookupFromProcessEnvironment();

// One entry of a host directory as the DOS view shows it.
struct DosEntry {
  std::string dos_name;   // "README.TXT", "EVIL~1.ZIP", "." or ".."
  std::string host_name;  // the name on the host
  bool is_directory = false;
  bool is_regular = false;  // a regular file (not a directory, link, device...)
  bool is_link = false;     // a symbolic link (never followed)
  uint64_t size = 0;
  time_t modified = 0;
};

// True for a valid 8.3 name: 1-8 name characters, optionally "." and 1-3
// extension characters, each from A-Z 0-9 ! # $ % & ' ( ) - @ ^ _ ` { } ~.
// Lower-case a-z count as valid too (the caller upper-cases the name).
bool IsValid83Name(std::string_view name);

// True for a character allowed in an 8.3 name (see IsValid83Name).
bool IsDosNameCharacter(char c);

// The DOS view of host directory `host_dir`: every entry (without "." and
// ".."; DIR adds those itself) under a DOS name. The first pass gives every
// host name that is a valid 8.3 name its upper-cased self, the second pass
// gives every other entry an alias NAME~N.EXT; both passes walk the entries
// in byte order of their host names, so the same directory always gives the
// same names. Returns nullopt with *error set when the directory cannot be
// read.
std::optional<std::vector<DosEntry>> ReadDosView(const std::string& host_dir, int* error);

// Turns a DOS path into a host path. "\" and "/" both separate components,
// a run of separators counts as one, "X:" maps through `drives`, a leading
// separator makes the path absolute, anything else is relative to the
// current directory. Each component is looked up in its host directory:
// the exact host name; else the host name equal to it when both are
// upper-cased (a-z only; the first in byte order); else the entry the DOS
// view shows under the component's upper-cased name; else the component as
// written. "." and ".." stay themselves. A relative result keeps no "./".
//
// The names of the directories searched are kept for the process (and so
// are their DOS names), checked against each directory's identity and
// change time before every use: the result is always that of a fresh
// listing. That cache is not locked: call ToHostPath and ToDosLocation
// from one thread at a time.
std::string ToHostPath(std::string_view dos_path, const DriveLookup& drives);

// Where a host directory lies in DOS terms, as DIR names it.
struct DosLocation {
  char drive = 'C';
  std::string path;      // "C:\UPLOAD"; "C:\" for the drive's own directory
  bool is_root = false;  // the drive's own directory: DIR shows no "." and ".."
};

// The DOS location of host directory `host_dir` (relative ones are taken
// from the current directory; "." and ".." are folded away). The drive is
// the one whose directory holds it most closely (the longest match), else
// C when it has no directory of its own, else the first letter without
// one; those map to "/". Below the drive's directory, each component is
// shown under its name in the DOS view of its parent.
DosLocation ToDosLocation(const std::string& host_dir, const DriveLookup& drives);

// For tests: how many directories ToHostPath and ToDosLocation have listed
// in this process (a kept listing that is still current lists nothing).
uint64_t DosPathListingsForTesting();

// For tests: the clock that decides whether a directory has been still long
// enough for its listing to be kept; nullptr restores the real one.
void SetDosPathClockForTesting(timespec (*clock)());

// Splits a DOS path at its last separator: {"TARNOVE", "*.ZIP"} for
// "TARNOVE\*.ZIP"; {"", "A.ZIP"} for "A.ZIP"; {"\", "X"} for "\X".
struct DosPathParts {
  std::string directory;
  std::string name;
};
DosPathParts SplitDosPath(std::string_view dos_path);

// True when a DOS name matches a DOS wildcard pattern such as "*.*",
// "*.ZIP" or "A?.TXT", compared without regard to a-z case. Name and
// extension are matched separately; "*" matches the rest of its part, "?"
// one character.
bool MatchesWildcard(std::string_view dos_name, std::string_view pattern);

// The DOS-safe form of a member name stored in an archive: the base name of
// the stored path ("\" and "/" both separate), with every byte that is not
// a DOS name character (nor ".") replaced by "_". Never empty: "_" when
// nothing is left.
std::string DosSafeMemberName(std::string_view stored_name);

}  // namespace tarnove

#endif  // TARNOVE_DOSPATH_DOS_PATH_H_
