// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file_system_host.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "dospath/pinned_names.h"
#include "util/ascii.h"
#include "util/environment.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/host_path.h"
#include "util/private_dir.h"

namespace tarnove {

namespace {

// Carries out the door's file operations on the host: a DOS path goes through HostPath to a host
// path, system calls act on that, and failures come back as errno values. HostPath keeps resolved
// directories in directories_, which RemoveDirectory and Rename clear so that later calls resolve
// them afresh. The small classes here own the descriptors that the open and lock methods hand out.
// Pinned names are held in this process and, when the environment names a file for them, written
// there too.
class HostInputFile : public InputFile {
 public:
  explicit HostInputFile(UniqueFd fd) : fd_(std::move(fd)) {}

  ssize_t Read(char* buffer, size_t size) override { return ReadSome(fd_.get(), buffer, size); }

 private:
  UniqueFd fd_;
};

class HostOutputFile : public OutputFile {
 public:
  explicit HostOutputFile(UniqueFd fd) : fd_(std::move(fd)) {}

  int Write(std::string_view data) override { return WriteAll(fd_.get(), data) ? 0 : errno; }

  // fsync is repeated when a signal interrupts it; any other failure is returned at once.
  int Sync() override {
    while (::fsync(fd_.get()) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int Close() override {
    if (!fd_.valid()) return EBADF;
    return fd_.Close() == 0 ? 0 : errno;
  }

 private:
  UniqueFd fd_;
};

// The flock belongs to the open descriptor, so it lasts as long as fd_. An empty
// delete_on_release_ means that nothing is deleted, as for a lock on a directory.
class HostFileLock : public FileLock {
 public:
  HostFileLock(UniqueFd fd, std::string delete_on_release)
      : fd_(std::move(fd)), delete_on_release_(std::move(delete_on_release)) {}
  ~HostFileLock() override {
    // Deleted before it is unlocked (fd_ closes after this body): a process
    // that opened it meanwhile then finds, once it has the lock, that the
    // name is no longer its file.
    if (!delete_on_release_.empty()) ::unlink(delete_on_release_.c_str());
  }

 private:
  UniqueFd fd_;
  std::string delete_on_release_;
};

// Folds the modification time into nanoseconds: 2 s and 5 ns become 2000000005.
FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// 0, or EWOULDBLOCK when another holds the lock, or errno.
int LockWithoutWaiting(int fd) {
  // LOCK_NB makes a lock held elsewhere fail at once. EAGAIN is returned as EWOULDBLOCK, so
  // callers have one value to test for.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  return 0;
}

}  // namespace

// Splits off the last component and looks it up anew on each call; only the directory before it
// can come from directories_.
std::string HostFileSystem::HostPath(const std::string& path) {
  // A bound on what a run keeps; past it, paths resolve level by level.
  constexpr size_t kMaxDirectories = 32;
  DosPathParts parts = SplitDosPath(path);
  const bool absolute = HasDriveLetter(parts.directory) ||
                        (!parts.directory.empty() && IsDosSeparator(parts.directory[0]));
  // What a relative path names depends on the current directory, so it is not kept. An empty name,
  // "." or ".." is no entry to look up below a directory, so such a path is resolved whole.
  if (!absolute || parts.name.empty() || parts.name == "." || parts.name == "..") {
    return ToHostPath(path, drives_, &listings_);
  }
  auto it = directories_.find(parts.directory);
  if (it == directories_.end()) {
    // The check below uses lstat, so a directory whose host path ends in a link is not kept either
    // and is resolved at each use.
    std::string host = ToHostPath(parts.directory, drives_, &listings_);
    struct stat st;
    // A missing directory is not kept: it may be made later in the run.
    if (directories_.size() >= kMaxDirectories || ::lstat(host.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return ToHostPathFrom(host, parts.name, &listings_);
    }
    it = directories_.emplace(parts.directory, std::move(host)).first;
  }
  return ToHostPathFrom(it->second, parts.name, &listings_);
}

std::unique_ptr<InputFile> HostFileSystem::OpenForReading(const std::string& path, int* error) {
  UniqueFd fd = OpenFile(HostPath(path), O_RDONLY);
  if (!fd.valid()) {
    *error = errno;
    return nullptr;
  }
  // open accepts a directory for reading; this makes it fail here with EISDIR and not at the first
  // read.
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = EISDIR;
    return nullptr;
  }
  return std::make_unique<HostInputFile>(std::move(fd));
}

std::unique_ptr<OutputFile> HostFileSystem::OpenForWriting(const std::string& path, WriteMode mode,
                                                           int* error) {
  int flags = O_WRONLY | O_CREAT;
  // With O_APPEND each write goes to the end of the file as it is then, even if another process
  // has added to it.
  flags |= mode == WriteMode::kAppend ? O_APPEND : O_TRUNC;
  UniqueFd fd = OpenFile(HostPath(path), flags, 0666);
  if (!fd.valid()) {
    *error = errno;
    return nullptr;
  }
  return std::make_unique<HostOutputFile>(std::move(fd));
}

// unlink removes a link itself, never the file it points to.
int HostFileSystem::Delete(const std::string& path) {
  return ::unlink(HostPath(path).c_str()) == 0 ? 0 : errno;
}

// Stops at the first failure: files deleted before it stay deleted and are counted in *deleted.
// Only the last component is a wildcard; the directory before it is resolved like any other path.
int HostFileSystem::DeleteMatching(const std::string& pattern, int* deleted) {
  *deleted = 0;
  DosPathParts parts = SplitDosPath(pattern);
  std::string directory = parts.directory.empty() ? "." : HostPath(parts.directory);
  int error = 0;
  auto entries = ReadDosView(directory, &error);
  if (!entries) return error;
  for (const DosEntry& entry : *entries) {
    if (entry.is_directory || !MatchesWildcard(entry.dos_name, parts.name)) continue;
    // The match was on the DOS name, but the file is deleted by its host name, which may differ in
    // case or be longer.
    if (::unlink((directory + "/" + entry.host_name).c_str()) != 0) return errno;
    ++*deleted;
  }
  return 0;
}

int HostFileSystem::MakeDirectory(const std::string& path) {
  return ::mkdir(HostPath(path).c_str(), 0777) == 0 ? 0 : errno;
}

// The errno is copied before the map is cleared, as freeing memory might change it. A failed
// removal leaves the kept directories as they were.
int HostFileSystem::RemoveDirectory(const std::string& path) {
  const int error = ::rmdir(HostPath(path).c_str()) == 0 ? 0 : errno;
  if (error == 0) directories_.clear();
  return error;
}

int HostFileSystem::CheckWritableDirectory(const std::string& path) {
  const std::string host = HostPath(path);
  struct stat st;
  // lstat does not follow a link, so a link to a directory gives ENOTDIR.
  if (::lstat(host.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Creating a file needs write and search permission on the directory; a
  // read-only mount says EROFS.
  if (::access(host.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

namespace {

constexpr fsfilcnt_t kMinFreeInodes = 16;

}  // namespace

// Asks the inode count first, as that costs no write, then tries a real file in the directory
// itself, so that the answer is for the file system the path is on.
int HostFileSystem::CheckRoom(const std::string& path) {
  UniqueFd dir = OpenFile(HostPath(path), O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) return errno;
  // An upload's members and the reports each take a file: a disk with
  // blocks but (almost) no inodes left is as full. A file system that
  // counts no inodes says 0 of them.
  struct statvfs vfs;
  // With 15 inodes free this gives ENOSPC, with 16 it goes on. When fstatvfs fails, the probe
  // alone decides.
  if (::fstatvfs(dir.get(), &vfs) == 0 && vfs.f_files != 0 && vfs.f_favail < kMinFreeInodes) {
    return ENOSPC;
  }
  std::string name;
  UniqueFd probe = CreateTempFileAt(dir.get(), ".tarnove-room-", &name);
  if (!probe.valid()) return errno;
  // Written, not merely reserved: a file system that delays allocation
  // still counts the pages at write time.
  static const std::string kProbe(64 * 1024, '\0');
  // Kept in a variable before unlinkat can change errno; the probe is deleted whether or not the
  // write succeeded.
  int error = WriteAll(probe.get(), kProbe) ? 0 : errno;
  ::unlinkat(dir.get(), name.c_str(), 0);
  return error;
}

bool HostFileSystem::IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(HostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> HostFileSystem::FileSize(const std::string& path) {
  struct stat st;
  if (::lstat(HostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// Inode numbers are unique only within one file system, so the device must match too. If either
// path is missing the answer is false, even when both are the same string.
bool HostFileSystem::SameFile(const std::string& a, const std::string& b) {
  struct stat st_a, st_b;
  return ::lstat(HostPath(a).c_str(), &st_a) == 0 && ::lstat(HostPath(b).c_str(), &st_b) == 0 &&
         st_a.st_dev == st_b.st_dev && st_a.st_ino == st_b.st_ino;
}

std::optional<FileStamp> HostFileSystem::Identity(const std::string& path) {
  struct stat st;
  if (::lstat(HostPath(path).c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

// The type check, stamp and bytes all come from one descriptor, so they describe one file even if
// the path is given to another meanwhile.
std::optional<std::string> HostFileSystem::ReadPart(const std::string& path, size_t count,
                                                    bool from_end, FileStamp* stamp, int* error) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  UniqueFd fd = OpenFile(HostPath(path), O_RDONLY | O_NONBLOCK);
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    *error = errno;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  *stamp = StampOf(st);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // For a file of 10 bytes and a count of 4, the last part starts at 10 - 4 = 6. A count of 64 is
  // cut to 10, so the start is 0 and the whole file is read from either end.
  const uint64_t length = std::min<uint64_t>(size, count);
  std::string bytes(static_cast<size_t>(length), '\0');
  // A file cut short meanwhile fails the read; one that grew is read as
  // it was stamped.
  if (!ReadFullAt(fd.get(), bytes.data(), bytes.size(), from_end ? size - length : 0)) {
    *error = errno != 0 ? errno : EIO;
    return std::nullopt;
  }
  return bytes;
}

// Saves the file first and calls SetPinnedNames last, so each failure returns with this process's
// pins unchanged. With no file named, the pins hold in this process alone.
int HostFileSystem::KeepPins(NamePins pins) {
  const std::string file = HostEnvironment().Get(kPinnedNamesEntry);
  if (!file.empty()) {
    const std::string directory = DirectoryName(file);
    std::string reason;
    // Cleared so that a refusal that sets no errno can be told from a failed system call; it is
    // then reported as EACCES.
    errno = 0;
    if (!MakePrivateDirectory(directory, "the run's directory", &reason)) {
      return errno != 0 ? errno : EACCES;
    }
    // Taken at the first pinning, once the directory exists, and kept for later ones.
    if (!run_alive_.held()) run_alive_ = LifeLock::Take(directory);
    if (int error = SavePinnedNames(file, pins)) return error;
  }
  SetPinnedNames(std::move(pins));
  return 0;
}

// Adds to a copy of the pins in force, so a directory that cannot be read leaves them untouched.
int HostFileSystem::PinNames(const std::string& directory) {
  NamePins pins = PinnedNames();
  int error = 0;
  if (!PinDirectory(directory.empty() ? "." : HostPath(directory), &pins, &error)) return error;
  return KeepPins(std::move(pins));
}

// Unlike PinNames, this changes the pins in force directly, so a failure to record the change must
// be undone.
int HostFileSystem::Repin(const std::string& path) {
  DosPathParts parts = SplitDosPath(path);
  const std::string directory = parts.directory.empty() ? "." : HostPath(parts.directory);
  NamePins* pins = MutablePinnedNames();
  // The qualified name is needed because the member Repin hides the free function. Upper-casing
  // makes "a.zip" and "A.ZIP" ask for the same pin.
  std::optional<Repinned> repinned = ::tarnove::Repin(directory, AsciiUpperCase(parts.name), pins);
  if (!repinned) return ENOENT;
  const std::string file = HostEnvironment().Get(kPinnedNamesEntry);
  if (file.empty()) return 0;
  if (int error = AddRepin(file, *repinned)) {
    Undo(*repinned, pins);  // the commands would not know it
    return error;
  }
  return 0;
}

// O_CREAT with O_EXCL checks and creates in one step, so two processes cannot both succeed; a link
// at the name counts as an entry, even a dangling one.
int HostFileSystem::CreateExclusive(const std::string& path) {
  UniqueFd fd = OpenFile(HostPath(path), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd.valid()) return errno;
  // Exactly the owner's, whatever the umask took away.
  return ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
}

int HostFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
  // Both paths are resolved before the kept directories are dropped.
  const std::string host_from = HostPath(from), host_to = HostPath(to);
  // What was renamed may have been a directory the run keeps.
  directories_.clear();
  if (replace) return ::rename(host_from.c_str(), host_to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // EINVAL and ENOSYS mean that the flag or the call is not supported here. Anything else, such as
  // EEXIST, is the answer itself and must not lead to the fallback.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link fails with EEXIST when the new name is taken, which keeps the promise not to replace.
  // Until the unlink, the file has both names.
  if (::link(host_from.c_str(), host_to.c_str()) != 0) return errno;
  ::unlink(host_from.c_str());
  return 0;
}

std::string HostFileSystem::HostLocation(const std::string& path) {
  std::string host = HostPath(path);
  if (!host.empty() && host[0] == '/') return host;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return host;
  std::string base = cwd;
  if (host == ".") return base;
  if (host.rfind("./", 0) == 0) host.erase(0, 2);
  // In "/srv", "./hold" loses its "./" and becomes "/srv/hold". The root is treated apart so that
  // the result does not begin with two slashes.
  return base == "/" ? "/" + host : base + "/" + host;
}

std::unique_ptr<FileLock> HostFileSystem::TryLock(const std::string& path, LockTarget target,
                                                  int* error) {
  const std::string host = HostPath(path);
  if (target == LockTarget::kDirectory) {
    UniqueFd fd = OpenFile(host, O_RDONLY | O_DIRECTORY);
    if (!fd.valid()) {
      *error = errno;
      return nullptr;
    }
    if ((*error = LockWithoutWaiting(fd.get())) != 0) return nullptr;
    // Nothing was created for a directory lock, so there is no name to delete and no need for the
    // check made below.
    return std::make_unique<HostFileLock>(std::move(fd), "");
  }
  for (;;) {
    // O_NOFOLLOW refuses a link at the lock's name, so the file locked is never one that a link
    // points to.
    UniqueFd fd = OpenFile(host, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    if (!fd.valid()) {
      *error = errno;
      return nullptr;
    }
    if ((*error = LockWithoutWaiting(fd.get())) != 0) return nullptr;
    // fstat describes the file that was locked, lstat the one that has the name now. Only when
    // they are the same does the lock keep out others who open that name.
    struct stat held, named;
    if (::fstat(fd.get(), &held) == 0 && ::lstat(host.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return std::make_unique<HostFileLock>(std::move(fd), host);
    }
    // Its holder deleted it on release: lock the file there now (this one
    // closes as the loop goes round).
  }
}

}  // namespace tarnove
