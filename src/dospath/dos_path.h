// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS view of host paths: how a DOS path that the door forms or reads
// (drive letter, backslashes, upper-cased names, 8.3 aliases) finds its file
// on a case-sensitive Linux file system. The door's file operations and every
// command of tarnove-cmd resolve through this one module, so they agree.
// The naming rules themselves, on names alone, are in dospath/dos_name.h.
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

#include "dospath/dos_name.h"
#include "dospath/listing_cache.h"

namespace tarnove {

class Environment;

// Host directory for a drive letter ('A' to 'Z', upper case), or "" when no
// TARNOVE_DRIVE_X entry names one (the drive is then "/").
using DriveLookup = std::function<std::string(char drive)>;

// A DriveLookup of the TARNOVE_DRIVE_X entries of `environment`, as they
// are when this is called (the lookup keeps no reference to it).
DriveLookup DriveLookupFrom(const Environment& environment);

// DriveLookupFrom the process environment.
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
// The directories searched are listed through `listings` when given (their
// names and DOS names are then kept while the directories stay as they
// were), else afresh; the result is the same either way.
std::string ToHostPath(std::string_view dos_path, const DriveLookup& drives,
                       ListingCache* listings = nullptr);

// The same for the relative DOS path `dos_rest` looked up from the host
// directory `host_dir`: the result of ToHostPath for a path whose first
// components led to `host_dir`.
std::string ToHostPathFrom(const std::string& host_dir, std::string_view dos_rest,
                           ListingCache* listings = nullptr);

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
// shown under its name in the DOS view of its parent, listed through
// `listings` when given.
DosLocation ToDosLocation(const std::string& host_dir, const DriveLookup& drives,
                          ListingCache* listings = nullptr);

}  // namespace tarnove

#endif  // TARNOVE_DOSPATH_DOS_PATH_H_
