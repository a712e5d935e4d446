// SPDX-License-Identifier: GPL-2.0-or-later
// The naming rules of the DOS view, on names alone: which names are valid
// 8.3 names, the aliases a directory's other names get, DOS wildcards, the
// parts of a DOS path and the DOS-safe form of an archive member's name.
// No file system is consulted.
#ifndef TARNOVE_DOSPATH_DOS_NAME_H_
#define TARNOVE_DOSPATH_DOS_NAME_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnove {

// True for a valid 8.3 name: 1-8 name characters, optionally "." and 1-3
// extension characters, each from A-Z 0-9 ! # $ % & ' ( ) - @ ^ _ ` { } ~.
// Lower-case a-z count as valid too (the caller upper-cases the name).
bool IsValid83Name(std::string_view name);

// True for a character allowed in an 8.3 name (see IsValid83Name).
bool IsDosNameCharacter(char c);

// "\" and "/" both separate the components of a DOS path.
bool IsDosSeparator(char c);

// True when the path starts with a drive: a letter (either case) and ":".
bool HasDriveLetter(std::string_view dos_path);

// The DOS names of the entries of one directory, `host_names` in byte
// order (without "." and ".."): element i names host_names[i]. The first
// pass gives every host name that is a valid 8.3 name its upper-cased self
// (the first in byte order when two differ only in case); the second gives
// every other entry an alias NAME~N.EXT: up to six of its valid name
// characters upper-cased ("_" when none), "~", the lowest number not yet
// taken (the prefix shortened to keep 8 characters), and up to three valid
// characters of its extension. The same names always give the same result.
//
// With `fixed`, the names a run has fixed for this directory come first:
// every host name it holds keeps its DOS name, and no other entry is given
// a DOS name it holds, not even one whose entry is gone; the two passes
// name the rest.
struct FixedNames {
  std::unordered_map<std::string, std::string> dos_name_of;   // by host name
  std::unordered_map<std::string, std::string> host_name_of;  // by DOS name
};
std::vector<std::string> AssignDosNames(const std::vector<std::string>& host_names,
                                        const FixedNames* fixed = nullptr);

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

#endif  // TARNOVE_DOSPATH_DOS_NAME_H_
