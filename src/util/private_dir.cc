// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove {

// Makes directories that only this user may enter, marks them as in use, and sweeps away those
// whose owner has gone. PrivateDirectoryPath chooses the base for making and for sweeping alike,
// so both need the same tmpdir, longest_base and usable, or the sweep looks in another place.
// LifeLock and the sweep meet at one lock file: the kernel drops a flock once its last descriptor
// is closed, even for a killed process, so a lock that can be taken means a dead owner.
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
  // EEXIST says nothing about what stands there, so the checks below decide.
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
    *reason = "cannot make " + named + ": " + ErrnoText(errno);
    return false;
  }
  struct stat status;
  // lstat() rather than stat(), which would follow a link and approve the directory behind it.
  if (::lstat(dir.c_str(), &status) < 0) {
    *reason = "cannot look at " + named + ": " + ErrnoText(errno);
    return false;
  }
  // 0077 masks the rights of group and others: 0700 leaves 0 and passes, 0750 leaves 0050 and is
  // refused.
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
  // mkdtemp() replaces the six X's in place, so afterwards `pattern` is the path itself.
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

LifeLock LifeLock::Take(const std::string& dir) {
  LifeLock lock;
  UniqueFd dir_fd = OpenFile(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!dir_fd.valid()) return lock;
  std::string name;
  UniqueFd fd = CreateTempFileAt(dir_fd.get(), ".life-", &name);
  if (!fd.valid()) return lock;
  int result;
  while ((result = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  // The lock belongs to the open file and not to its name, so it survives the rename. renameat()
  // also replaces a lock file left there earlier.
  if (result != 0 || ::renameat(dir_fd.get(), name.c_str(), dir_fd.get(), kLifeLockName) != 0) {
    ::unlinkat(dir_fd.get(), name.c_str(), 0);
    return lock;
  }
  lock.fd_ = std::move(fd);
  return lock;
}

namespace {

// True when the directory open at `dir_fd` holds a life lock that nobody
// holds: taking it here proves the owner gone.
bool Abandoned(int dir_fd) {
  UniqueFd lock(::openat(dir_fd, kLifeLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock.valid()) return false;
  int result;
  // Without LOCK_NB the sweep would hang here until a living owner ended.
  while ((result = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

}  // namespace

int RemoveAbandonedDirectories(std::string_view tmpdir, std::string_view prefix,
                               size_t longest_base, PathCheck usable) {
  std::string base = PrivateDirectoryPath(tmpdir, "", longest_base, usable);
  // "/tmp/" becomes "/tmp", while a base of "/" is left whole.
  if (base.size() > 1) base.pop_back();  // the slash before the empty name
  DIR* entries = ::opendir(base.c_str());
  if (entries == nullptr) return 0;
  // Names are gathered first, so that nothing is removed while the directory is still being read.
  std::vector<std::string> candidates;
  while (dirent* entry = ::readdir(entries)) {
    std::string_view name = entry->d_name;
    // Strictly longer, so an entry named exactly like the prefix is not a candidate.
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
      candidates.emplace_back(name);
    }
  }
  ::closedir(entries);
  int removed = 0;
  for (const std::string& name : candidates) {
    const std::string path = (base == "/" ? "" : base) + "/" + name;
    // Type, owner, mode and lock are all examined through this one descriptor, so the answers
    // concern the same directory even if the name changes hands meanwhile.
    UniqueFd dir = OpenFile(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat status;
    if (!dir.valid() || ::fstat(dir.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 0077) != 0 || !Abandoned(dir.get())) {
      continue;
    }
    RemoveDirectoryTree(path);
    ++removed;
  }
  return removed;
}

void RemoveDirectoryTree(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ignored;
  // The error_code overload reports a failure instead of throwing it; whatever could not be
  // removed stays behind.
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace tarnove
