// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/private_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/errno_text.h"

namespace tarnove {

std::string PrivateDirectoryPath(std::string_view tmpdir, std::string_view name,
                                 size_t longest_base, PathCheck usable) {
  while (tmpdir.size() > 1 && tmpdir.back() == '/') tmpdir.remove_suffix(1);
  std::string_view base = "/tmp";
  if (!tmpdir.empty() && tmpdir.front() == '/' && tmpdir.size() <= longest_base &&
      (usable == nullptr || usable(tmpdir))) {
    base = tmpdir;
  }
  // Under the root, one slash: a socket path has no byte to spare.
  std::string path(base == "/" ? "" : base);
  path += '/';
  path += name;
  return path;
}

bool MakePrivateDirectory(const std::string& dir, std::string_view description,
                          std::string* reason) {
  const std::string named = std::string(description) + " " + dir;
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
    *reason = "cannot make " + named + ": " + ErrnoText(errno);
    return false;
  }
  struct stat status;
  if (::lstat(dir.c_str(), &status) < 0) {
    *reason = "cannot look at " + named + ": " + ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 0077) != 0) {
    *reason = named + " is not a directory of this user's that only it may enter";
    return false;
  }
  return true;
}

std::string MakeNewPrivateDirectory(std::string_view tmpdir, std::string_view prefix,
                                    size_t longest_base, PathCheck usable) {
  std::string pattern = std::string(prefix) + "XXXXXX";
  pattern = PrivateDirectoryPath(tmpdir, pattern, longest_base, usable);
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

}  // namespace tarnove
