// SPDX-License-Identifier: GPL-2.0-or-later
// Private directories: made by this user for this user alone (mode 0700),
// under $TMPDIR or /tmp, so that what lies in one is this process's or
// this run's own and nobody else can have put it there.
#ifndef TARNOVE_UTIL_PRIVATE_DIR_H_
#define TARNOVE_UTIL_PRIVATE_DIR_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "util/fd.h"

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

// The file in a private directory whose lock says its owner is alive.
inline constexpr char kLifeLockName[] = ".life.lock";

// The lock that tells that a private directory's owner is alive:
// kLifeLockName inside it, locked (flock) for as long as the object lives,
// on a descriptor no program started inherits. Made under a name of its
// own and renamed into place already locked, so that no sweep ever finds
// it unlocked while its owner lives. A process killed by SIGKILL leaves
// its directory, but not its lock.
class LifeLock {
 public:
  LifeLock() = default;
  // Takes the lock of `dir`; one that does not hold() (errno set) when it
  // cannot be had.
  static LifeLock Take(const std::string& dir);
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

// Removes every directory of this user's, only it may enter, whose name
// begins with `prefix`, in the directory that PrivateDirectoryPath(tmpdir,
// ..., longest_base, usable) makes them in, when its life lock can be
// taken: its owner has gone without clearing up (a SIGKILL, a crash).
// One without a life lock is left alone. Returns how many were removed.
int RemoveAbandonedDirectories(std::string_view tmpdir, std::string_view prefix,
                               size_t longest_base, PathCheck usable = nullptr);

// Removes `dir` and everything under it (links are removed, never
// followed); no error when it is gone.
void RemoveDirectoryTree(const std::string& dir);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_PRIVATE_DIR_H_
