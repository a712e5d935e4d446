// SPDX-License-Identifier: GPL-2.0-or-later
// COPY SOURCE TARGET: one file, written beside its target and renamed into
// place, so a target is never half-written. A target that exists keeps its
// mode, as cp keeps it; a new one gets 0666 less the umask. The bytes are
// never readable by more than that on their way: the file is made 0600
// and given its mode once written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "dospath/dos_path.h"
#include "util/errno_text.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/host_path.h"

namespace tarnove {

namespace {

constexpr char kNoneCopied[] = "        0 file(s) copied\r\n";
constexpr char kOneCopied[] = "        1 file(s) copied\r\n";

int Fail(CommandIo& io, const std::string& reason) {
  io.out << reason << "\r\n" << kNoneCopied;
  return 1;
}

std::string Reason(const std::string& what, int error) { return what + ": " + ErrnoText(error); }

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/' || path.back() == ':');
}

// A new file beside the target that is removed again unless it was renamed
// into place.
class TempFile {
 public:
  explicit TempFile(const std::string& directory) {
    fd_ = CreateTempFileAt(AT_FDCWD, (directory == "/" ? "" : directory) + "/.tarnove-copy-",
                           &path_, 0600);
    if (!fd_.valid()) {
      error_ = errno;
      path_.clear();
    }
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_.valid(); }
  int error() const { return error_; }
  int fd() const { return fd_.get(); }
  int Close() { return fd_.Close(); }

  // Renames the file to `target`; it is then no longer removed.
  bool RenameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  int error_ = 0;
};

}  // namespace

int RunCopy(const std::vector<std::string>& args, CommandIo& io) {
  if (args.size() < 2) return Fail(io, "Required parameter missing");
  if (args.size() > 2) return Fail(io, "Too many parameters - " + args[2]);
  const std::string& source_name = args[0];
  const std::string& target_name = args[1];
  DriveLookup drives = DriveLookupFromProcessEnvironment();
  ListingCache own_listings;
  ListingCache& listings = io.listings != nullptr ? *io.listings : own_listings;

  // The source is never followed through a link: an uploaded name must not
  // make the host copy some other file.
  std::string source = ToHostPath(source_name, drives, &listings);
  struct stat source_st;
  if (::lstat(source.c_str(), &source_st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(io, "File not found - " + source_name);
    return Fail(io, Reason(source_name, errno));
  }
  if (S_ISLNK(source_st.st_mode)) return Fail(io, source_name + " is a link; links are not copied");
  if (S_ISDIR(source_st.st_mode)) return Fail(io, source_name + " is a directory; nothing copied");
  if (!S_ISREG(source_st.st_mode)) return Fail(io, source_name + " is not a regular file");
  UniqueFd input = OpenFile(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!input.valid()) return Fail(io, Reason(source_name, errno));
  // What was opened must still be the file that was looked at.
  struct stat opened_st;
  if (::fstat(input.get(), &opened_st) != 0 || !S_ISREG(opened_st.st_mode) ||
      opened_st.st_ino != source_st.st_ino || opened_st.st_dev != source_st.st_dev) {
    return Fail(io, source_name + " changed while it was opened; nothing copied");
  }

  std::string target = ToHostPath(target_name, drives, &listings);
  std::string target_dir;
  struct stat target_st;
  bool target_is_directory = ::stat(target.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode);
  if (target_is_directory) {
    target_dir = target;
    target = (target == "/" ? "" : target) + "/" + BaseName(source);
  } else if (EndsWithSeparator(target_name)) {
    return Fail(io, "Path not found - " + target_name);
  } else {
    target_dir = DirectoryName(target);
  }
  // An existing target keeps its mode: the door's quarantine makes the
  // name its copy goes to for its owner alone, before the copy.
  mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t mode = 0666 & ~mask;
  if (::lstat(target.c_str(), &target_st) == 0) {
    if (target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino) {
      return Fail(io, "File cannot be copied onto itself");
    }
    if (S_ISDIR(target_st.st_mode)) return Fail(io, target_name + " is a directory");
    if (S_ISREG(target_st.st_mode)) mode = target_st.st_mode & 07777;
  }

  TempFile temp(target_dir);
  if (!temp.ok()) {
    if (temp.error() == ENOENT || temp.error() == ENOTDIR) {
      return Fail(io, "Path not found - " + target_name);
    }
    return Fail(io, Reason("Cannot create a file in " + target_name, temp.error()));
  }
  bool read_failed = false;
  if (int error = CopyToEnd(input.get(), temp.fd(), &read_failed)) {
    return Fail(io, Reason(read_failed ? source_name : target_name, error));
  }
  // A copy keeps its file's date, as DOS COPY does.
  struct timespec times[2] = {source_st.st_atim, source_st.st_mtim};
  ::futimens(temp.fd(), times);
  if (::fchmod(temp.fd(), mode) != 0) return Fail(io, Reason(target_name, errno));
  if (::fsync(temp.fd()) != 0 || temp.Close() != 0) return Fail(io, Reason(target_name, errno));
  if (!temp.RenameTo(target)) return Fail(io, Reason(target_name, errno));

  // The rename itself lasts only once its directory is on disk.
  UniqueFd directory = OpenFile(target_dir, O_RDONLY | O_DIRECTORY);
  if (directory.valid()) SyncDirectory(directory.get());
  io.out << kOneCopied;
  return 0;
}

}  // namespace tarnove
