// COPY SOURCE TARGET: one file, written beside its target and renamed into
// place, so a target is never half-written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "dospath/dos_path.h"
#include "util/unique_fd.h"

namespace tarnove {

namespace {

constexpr char kNoneCopied[] = "        0 file(s) copied\r\n";
constexpr char kOneCopied[] = "        1 file(s) copied\r\n";

int Fail(CommandIo& io, const std::string& reason) {
  io.out << reason << "\r\n" << kNoneCopied;
  return 1;
}

std::string Reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/' || path.back() == ':');
}

std::string DirectoryOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string BaseName(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies the rest of `from` into `to`; 0, or the errno of the failing read
// (*read_failed set) or write.
int CopyData(int from, int to, bool* read_failed) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      *read_failed = true;
      return errno;
    }
    if (got == 0) return 0;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(got))) return errno;
  }
}

// A new file beside the target that is removed again unless it was renamed
// into place.
class TempFile {
 public:
  explicit TempFile(const std::string& directory) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      path_ = (directory == "/" ? "" : directory) + "/.tarnove-copy-" + std::to_string(::getpid()) +
              "-" + std::to_string(attempt);
      int fd;
      do {
        fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        fd_ = UniqueFd(fd);
        return;
      }
      error_ = errno;
      if (error_ != EEXIST) break;
    }
    path_.clear();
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

  // The source is never followed through a link: an uploaded name must not
  // make the host copy some other file.
  std::string source = ToHostPath(source_name, drives);
  struct stat source_st;
  if (::lstat(source.c_str(), &source_st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(io, "File not found - " + source_name);
    return Fail(io, Reason(source_name, errno));
  }
  if (S_ISLNK(source_st.st_mode)) return Fail(io, source_name + " is a link; links are not copied");
  if (S_ISDIR(source_st.st_mode)) return Fail(io, source_name + " is a directory; nothing copied");
  if (!S_ISREG(source_st.st_mode)) return Fail(io, source_name + " is not a regular file");
  int raw_fd;
  do {
    raw_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (raw_fd < 0 && errno == EINTR);
  if (raw_fd < 0) return Fail(io, Reason(source_name, errno));
  UniqueFd input(raw_fd);
  // What was opened must still be the file that was looked at.
  struct stat opened_st;
  if (::fstat(input.get(), &opened_st) != 0 || !S_ISREG(opened_st.st_mode) ||
      opened_st.st_ino != source_st.st_ino || opened_st.st_dev != source_st.st_dev) {
    return Fail(io, source_name + " changed while it was opened; nothing copied");
  }

  std::string target = ToHostPath(target_name, drives);
  std::string target_dir;
  struct stat target_st;
  bool target_is_directory = ::stat(target.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode);
  if (target_is_directory) {
    target_dir = target;
    target = (target == "/" ? "" : target) + "/" + BaseName(source);
  } else if (EndsWithSeparator(target_name)) {
    return Fail(io, "Path not found - " + target_name);
  } else {
    target_dir = DirectoryOf(target);
  }
  if (::lstat(target.c_str(), &target_st) == 0) {
    if (target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino) {
      return Fail(io, "File cannot be copied onto itself");
    }
    if (S_ISDIR(target_st.st_mode)) return Fail(io, target_name + " is a directory");
  }

  TempFile temp(target_dir);
  if (!temp.ok()) {
    if (temp.error() == ENOENT || temp.error() == ENOTDIR) {
      return Fail(io, "Path not found - " + target_name);
    }
    return Fail(io, Reason("Cannot create a file in " + target_name, temp.error()));
  }
  bool read_failed = false;
  if (int error = CopyData(input.get(), temp.fd(), &read_failed)) {
    return Fail(io, Reason(read_failed ? source_name : target_name, error));
  }
  // A copy keeps its file's date, as DOS COPY does.
  struct timespec times[2] = {source_st.st_atim, source_st.st_mtim};
  ::futimens(temp.fd(), times);
  if (::fsync(temp.fd()) != 0 || temp.Close() != 0) return Fail(io, Reason(target_name, errno));
  if (!temp.RenameTo(target)) return Fail(io, Reason(target_name, errno));

  // The rename itself lasts only once its directory is on disk.
  int dir_fd;
  do {
    dir_fd = ::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir_fd < 0 && errno == EINTR);
  if (dir_fd >= 0) {
    UniqueFd directory(dir_fd);
    ::fsync(directory.get());
  }
  io.out << kOneCopied;
  return 0;
}

}  // namespace tarnove
