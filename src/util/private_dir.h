// SPDX-License-Identifier: GPL-2.0-or-later
// Private directories: made by this user for this user alone (mode 0700),
// under $TMPDIR or /tmp, so that what lies in one is this process's or
// this run's own and nobody else can have put it there.
#ifndef TARNOVE_UTIL_PRIVATE_DIR_H_
#define TARNOVE_UTIL_PRIVATE_DIR_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnove {

// Says whether a base directory suits the caller (its paths must fit a
// socket address, or stand on a command line).
using PathCheck = bool (*)(std::string_view path);

// The path of `name` in the directory that private directories are made
// in: `tmpdir` (the value of $TMPDIR) when it is an absolute path of at
// most `longest_base` characters once its trailing slashes are dropped and
// `usable` (when given) accepts it, else /tmp.
std::string PrivateDirectoryPath(std::string_view tmpdir, std::string_view name,
                                 size_t longest_base, PathCheck usable = nullptr);

// Makes `dir` (mode 0700) unless it exists, then checks that it is a
// directory, not a link, owned by this user, that nobody else may enter:
// only then is what is found in it this user's own. False with *reason
// set otherwise, naming `dir` as `description` ("the engine's
// directory"): "cannot make ...", "cannot look at ...", "... is not a
// directory of this user's that only it may enter".
bool MakePrivateDirectory(const std::string& dir, std::string_view description,
                          std::string* reason);

// Makes a new directory `prefix` + six random characters at
// PrivateDirectoryPath(tmpdir, ...) with mkdtemp: mode 0700, and never one
// that stood before. Its path, or "" with errno set.
std::string MakeNewPrivateDirectory(std::string_view tmpdir, std::string_view prefix,
                                    size_t longest_base, PathCheck usable = nullptr);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_PRIVATE_DIR_H_
