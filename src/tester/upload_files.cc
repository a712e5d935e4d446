// SPDX-License-Identifier: GPL-2.0-or-later
#include "tester/upload_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dospath/dos_path.h"
#include "util/environment.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/private_dir.h"

namespace tarnove {

namespace {

constexpr size_t kMaxPrivateBaseLength = 48;
constexpr char kPrivatePrefix[] = "tarnove-test-";

// A path that can stand on a command line: no blank, no redirection, only
// separators and DOS name characters.
bool CommandLineSafe(std::string_view path) {
  for (char c : path) {
    if (c != '/' && c != '.' && !IsDosNameCharacter(c)) return false;
  }
  return true;
}

// Copies the whole of `from` to the current position of `to`; 0 or errno.
int CopyWhole(const std::string& from, int to) {
  UniqueFd in = OpenFile(from, O_RDONLY | O_NOFOLLOW);
  if (!in.valid()) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!CopyBytes(in.get(), 0, to, static_cast<uint64_t>(st.st_size))) return errno ? errno : EIO;
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory a termination signal removes; set once, before the
// handlers are installed.
char g_termination_dir[4096];

// Empties the directory open at `dir_fd`, by system calls alone
// (async-signal-safe; so is UniqueFd's close); at most a few levels deep.
void EmptyDirectoryRaw(int dir_fd, int depth) {
  alignas(8) char buffer[4096];
  // Entries removed shift the listing, so it is read again from the start
  // until a whole pass removes nothing more.
  for (bool removed = true; removed;) {
    removed = false;
    ::lseek(dir_fd, 0, SEEK_SET);
    for (;;) {
      long count = ::syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
      if (count <= 0) break;
      for (long at = 0; at < count;) {
        auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (::unlinkat(dir_fd, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (depth > 8) continue;
        UniqueFd child(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) continue;
        EmptyDirectoryRaw(child.get(), depth + 1);
        if (::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
  }
}

void RemoveAndEnd(int signal_number) {
  UniqueFd dir(::open(g_termination_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.valid()) {
    EmptyDirectoryRaw(dir.get(), 0);
    dir.Reset();
    ::rmdir(g_termination_dir);
  }
  ::_exit(128 + signal_number);
}

}  // namespace

void RemoveOnTermination(const std::string& private_dir) {
  if (private_dir.size() >= sizeof g_termination_dir) return;
  std::memcpy(g_termination_dir, private_dir.c_str(), private_dir.size() + 1);
  struct sigaction action = {};
  action.sa_handler = RemoveAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT}) ::sigaction(signal_number, &action, nullptr);
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<FileIdentity> IdentityOf(const std::string& path, int* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    *error = errno;
    return std::nullopt;
  }
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified = st.st_mtim;
  identity.mode = st.st_mode & 07777;
  identity.regular = S_ISREG(st.st_mode);
  return identity;
}

void RemoveAbandonedTesterDirectories() {
  RemoveAbandonedDirectories(HostEnvironment().Get("TMPDIR"), kPrivatePrefix, kMaxPrivateBaseLength,
                             CommandLineSafe);
}

std::string MakeTesterDirectory(LifeLock* alive, int* error) {
  const std::string tmpdir = HostEnvironment().Get("TMPDIR");
  std::string dir =
      MakeNewPrivateDirectory(tmpdir, kPrivatePrefix, kMaxPrivateBaseLength, CommandLineSafe);
  if (dir.empty()) {
    *error = errno;
    return dir;
  }
  *alive = LifeLock::Take(dir);
  if (!alive->held()) {
    *error = errno;
    RemoveTree(dir);
    return "";
  }
  return dir;
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

int PlaceCopy(const std::string& original, const std::string& target) {
  if (::link(original.c_str(), target.c_str()) == 0) return 0;
  UniqueFd out = OpenFile(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out.valid()) return errno;
  int error = CopyWhole(original, out.get());
  if (error == 0 && out.Close() != 0) error = errno;
  return error;
}

bool SameContent(const std::string& a, const std::string& b) {
  UniqueFd fa = OpenFile(a, O_RDONLY);
  UniqueFd fb = OpenFile(b, O_RDONLY);
  struct stat sa, sb;
  if (!fa.valid() || !fb.valid() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
      sa.st_size != sb.st_size) {
    return false;
  }
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (uint64_t offset = 0; offset < static_cast<uint64_t>(sa.st_size); offset += ba.size()) {
    size_t size = static_cast<size_t>(
        std::min<uint64_t>(ba.size(), static_cast<uint64_t>(sa.st_size) - offset));
    if (!ReadFullAt(fa.get(), ba.data(), size, offset) ||
        !ReadFullAt(fb.get(), bb.data(), size, offset) ||
        std::memcmp(ba.data(), bb.data(), size) != 0) {
      return false;
    }
  }
  return true;
}

int WriteBack(const std::string& changed, const std::string& original, mode_t mode) {
  {
    // Its bytes are on the disk before its name is the upload's: a crash
    // must not leave an upload of blocks never written.
    UniqueFd copy = OpenFile(changed, O_RDONLY | O_NOFOLLOW);
    if (!copy.valid()) return errno;
    if (::fchmod(copy.get(), mode) != 0 || ::fsync(copy.get()) != 0) return errno;
  }
  if (::rename(changed.c_str(), original.c_str()) == 0) return 0;
  if (errno != EXDEV) return errno;
  // Another file system: a new file beside the original, then a rename. Its
  // name starts with a dot, so a door listing that meets it sees no archive.
  std::string temp = DirectoryOf(original) + "/.tarnove-test-XXXXXX";
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.valid()) return errno;
  int error = CopyWhole(changed, out.get());
  if (error == 0 && ::fchmod(out.get(), mode) != 0) error = errno;
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (error == 0 && out.Close() != 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), original.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  ::unlink(changed.c_str());
  return 0;
}

}  // namespace tarnove
