// SPDX-License-Identifier: GPL-2.0-or-later
// Where the running executable lives, so that the programs of the project
// find each other beside it and never through a search path.
#ifndef TARNOVE_UTIL_PROGRAM_DIR_H_
#define TARNOVE_UTIL_PROGRAM_DIR_H_

#include <optional>
#include <string>

namespace tarnove {

// The absolute directory of the running executable, from /proc/self/exe:
// "/usr/local/bin", or "/" for an executable in the root. nullopt when it
// cannot be told: errno is set when /proc/self/exe cannot be read, 0 when
// its target is too long or not absolute.
std::optional<std::string> ProgramDirectory();

// Where the project's modules and helpers lie relative to the programs'
// directory once installed (bin/ to lib/tarnove/), fixed at build time.
extern const char kCompanionDirectory[];

// The path of `name`, a module or helper of the project's own, found from
// the running executable and nothing else, so that no search path (and no
// current directory an upload lies in) decides what is loaded or run:
// `name` beside the executable when it is there (the build tree), else in
// kCompanionDirectory relative to the executable's directory when it is
// there (installed), else beside the executable (so that a message names
// where it was looked for first). nullopt as for ProgramDirectory().
std::optional<std::string> CompanionPath(const std::string& name);

// Where the guides are installed with the programs (share/doc/tarnove/
// beside bin/), as an absolute path; nullopt when they are not there (a
// build tree), or the executable's directory cannot be told.
std::optional<std::string> InstalledGuidesDirectory();

}  // namespace tarnove

#endif  // TARNOVE_UTIL_PROGRAM_DIR_H_
