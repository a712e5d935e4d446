// SPDX-License-Identifier: GPL-2.0-or-later
#include "testing/e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "util/sha256.h"

namespace tarnove::e2e {

// Gives the end-to-end tests what they need to run the built executables: scratch directories,
// child processes, ZIP archives, small file systems, a pseudo-terminal and expected texts. A child
// started by RunProcess sees just the environment in its options, so DoorEnvironment builds one
// whose COMSPEC is the built interpreter. The disk helpers are used in order: MountSmallDisk, then
// FillDisk or FillInodes, then RemoveFillers, which finds their files by name prefix.
// CallerTerminal hands received bytes from a reader thread to the test, and joining that thread is
// what makes them ready to use.
std::string TarnoveBinary() { return std::string(TARNOVE_BIN_DIR) + "/tarnove"; }
std::string InterpreterBinary() { return std::string(TARNOVE_BIN_DIR) + "/tarnove-cmd"; }
std::string TesterBinary() { return std::string(TARNOVE_BIN_DIR) + "/tarnove-test"; }

TempDir::TempDir() {
  // An empty TMPDIR counts as unset; otherwise the directory would be made directly under the
  // root.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnove-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable string, and the path is
  // known only after the call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second test a link would change the permissions
    // of a directory outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // This must happen before the iterator advances, because advancing is what opens the
      // directory to descend into it.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void MakeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file and an empty one give the same result; FileExists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, not an error.
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order, so sorting is what lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Forks, connects the child's standard streams, then drains output and error in one poll loop, so
// that a child filling one pipe is not stuck while the other is being read. The loop ends when
// both streams reach their end, not when the child exits: a descendant that keeps one open
// prolongs it, up to the deadline.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the copies dup2 makes
  // on 0, 1 and 2 stay open. If the child kept the write end of its own input, it would never see
  // end of file there.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    return result;
  }
  // The arrays are built before the fork so the child need not allocate. They borrow the callers'
  // strings, and argv needs at least one entry, since args[0] names the program.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : options.env) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (options.stdio_fd >= 0) {
      for (int fd : {0, 1, 2}) ::dup2(options.stdio_fd, fd);
    } else {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
    }
    // Closing comes after the dup2 calls, which would otherwise open the descriptors again.
    if (options.close_stdin) ::close(0);
    if (options.close_stderr) ::close(2);
    // Clears close-on-exec in the child alone; the test's own descriptor keeps its flag.
    for (int fd : options.keep_fds) ::fcntl(fd, F_SETFD, 0);
    if (options.own_process_group) ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit != 0) {
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      ::signal(SIGXFSZ, SIG_IGN);
      // Failures before the program runs appear as exit statuses: 125 for the limit, 126 for the
      // directory, 127 for execve.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    // The directory changes before execve, so a relative argv[0] is looked up from options.cwd.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child may not have reached execve yet when this runs. The timeout starts counting only
  // after it returns.
  if (options.on_start) options.on_start(pid);

  size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // Unwritten input does not keep the loop going; a child may end its output without reading
  // everything.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so less than one counts as expired. Output
    // captured so far stays in the result.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int ready = ::poll(fds, count, static_cast<int>(left.count()));
    // After EINTR the revents fields are still the zeros set above, so the inner loop skips every
    // entry and the time left is computed anew.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t n = ::write(in_fd, options.stdin_data.data() + written,
                            options.stdin_data.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Closing after the last byte is what lets the child see the end of its input.
        if (n < 0 || written == options.stdin_data.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      // A hang-up leads here too: read first returns what is still in the pipe, then 0, and the
      // descriptor is closed and set to -1 so that it is no longer polled.
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& target = fds[i].fd == out_fd ? result.out : result.err;
      if (n > 0) {
        target.append(buffer, static_cast<size_t>(n));
        if (options.on_output && fds[i].fd == out_fd) options.on_output(result.out);
      } else {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // Descriptors can still be open after a timeout, a failed poll, or output that ended before all
  // input was written.
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the deadline by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::pair<std::string, std::string>> ReadRecord(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> lines;
  const std::string text = ReadFile(path);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // The first ": " splits the line, so later ones stay in the value. For "Size: 68" and CR LF,
    // end is 8 and colon 4, giving "Size" and "68", and the next line starts at 10.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      lines.emplace_back(line, "(not a key line)");
    } else {
      lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    at = end + 2;
  }
  return lines;
}

std::string Sha256Hex(const std::string& data) {
  Sha256 hash;
  hash.Update(data);
  return hash.HexDigest();
}

std::vector<std::string> DoorEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "COMSPEC=" + InterpreterBinary()};
  // A variable the test itself lacks is left out, not passed as empty.
  for (const char* name : {"HOME", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // Entries are appended, not merged: a name already set above then stands in the list twice.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

void MakeZip(const std::string& path, const std::vector<ZipMember>& members,
             const std::string& comment) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed for " + path);
  for (const ZipMember& member : members) {
    // libzip does not copy the buffer (last argument 0) and reads it in zip_close, so the members
    // must stay unchanged until then.
    zip_source_t* source =
        zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier member instead of adding a
    // second.
    zip_int64_t index =
        zip_file_add(archive, member.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW);
    if (index < 0) throw std::runtime_error("zip_file_add failed for " + member.name);
    struct tm when = {};
    // struct tm counts years from 1900 and months from 0: June 2021 becomes 121 and 5.
    when.tm_year = member.year - 1900;
    when.tm_mon = member.month - 1;
    when.tm_mday = member.day;
    when.tm_hour = member.hour;
    when.tm_min = member.minute;
    // -1 lets mktime work out daylight saving time, so the hour stays the one given.
    when.tm_isdst = -1;
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), std::mktime(&when), 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             member.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (!comment.empty()) {
    // The length is a 16-bit number, so a comment can have at most 65535 bytes.
    zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  }
  // The archive is written only here; the calls above just queue changes.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed for " + path);
}

namespace {

zip_t* OpenZipForReading(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("zip_open failed for " + path);
  return archive;
}

}  // namespace

std::vector<std::string> ZipMemberNames(const std::string& path) {
  zip_t* archive = OpenZipForReading(path);
  std::vector<std::string> names;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // The name belongs to the archive, so it is copied before zip_discard frees it.
    names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  }
  zip_discard(archive);
  return names;
}

std::string ZipComment(const std::string& path) {
  zip_t* archive = OpenZipForReading(path);
  int length = 0;
  const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
  // Uses the reported length, so a zero byte inside the comment does not cut it short.
  std::string text = comment ? std::string(comment, static_cast<size_t>(length)) : "";
  zip_discard(archive);
  return text;
}

std::string EicarTestString() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!" +
         "$H+H*";
}

void WriteEicarDatabase(const std::string& dir) {
  MakeDirectories(dir);
  // The fields are MD5, file size and signature name, so this matches a file that is exactly the
  // 68-byte string, not one that merely contains it.
  WriteFile(dir + "/eicar.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Test.EICAR\n");
}

CallerTerminal::CallerTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    // The destructor does not run when a constructor throws, so the master must be closed here.
    if (master_ >= 0) ::close(master_);
    throw std::runtime_error("no pseudo-terminal");
  }
  device_ = name;
  do {
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (slave_ < 0 && errno == EINTR);
  if (slave_ < 0) {
    ::close(master_);
    throw std::runtime_error("cannot open " + device_);
  }
}

CallerTerminal::~CallerTerminal() {
  // Destroying a joinable std::thread ends the program, and the thread must be done with the
  // master before it is closed.
  if (reader_.joinable()) FinishReading();
  ::close(slave_);
  ::close(master_);
}

// Each call needs a FinishReading before the next, since assigning to a running std::thread ends
// the program. Until the join, received_ belongs to the reader thread.
void CallerTerminal::StartReading() {
  door_ended_ = false;
  received_.clear();
  reader_ = std::thread([this] {
    for (;;) {
      // Bytes the door wrote reach the master a moment later, through the
      // kernel's own queue: once the door has ended, only a longer quiet
      // spell means that all of them have been read.
      const bool ended = door_ended_;
      pollfd ready = {master_, POLLIN, 0};
      // The flag is sampled before the wait: if the door ends during a quiet 20 ms wait, another
      // round of 250 ms follows before the thread gives up.
      int count = ::poll(&ready, 1, ended ? 250 : 20);
      if (count < 0 && errno == EINTR) continue;
      if (count > 0 && (ready.revents & POLLIN)) {
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
          received_.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          return;
        }
      } else if (count != 0) {
        return;  // the line is broken
      } else if (ended) {
        return;  // the door has ended and nothing more is waiting
      }
    }
  });
}

std::string CallerTerminal::FinishReading() {
  // The flag must be set before the join, or a thread on a quiet line would go on polling.
  door_ended_ = true;
  if (reader_.joinable()) reader_.join();
  return std::exchange(received_, std::string());
}

bool MountSmallDisk(const std::string& path, uint64_t bytes, std::string* why, uint64_t inodes) {
  // The namespace is entered once per process and shared by later mounts; a failed attempt leaves
  // this false, so the next call tries again.
  static bool unshared = false;
  if (!unshared) {
    // The mounts of a namespace of our own stay our own only once every
    // mount is private to it.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *why = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
      return false;
    }
    unshared = true;
  }
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // 1048576 bytes and 16 inodes give "size=1048576,mode=0755,nr_inodes=16"; with 0 the kernel's
  // default applies.
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  if (::mount("tarnove-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *why = "cannot mount a tmpfs on " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void FillDisk(const std::string& dir, uint64_t leave) {
  const std::string path = dir + "/FILLER";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot make " + path);
  const std::string page(4096, 'f');
  for (;;) {
    struct statvfs vfs;
    if (::fstatvfs(fd, &vfs) != 0) break;
    const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free_bytes <= leave) break;
    // Space goes by blocks, so less than `leave` may remain. With 4096-byte blocks, 8192 free and
    // 1000 to leave, the writes are 4096 and 3096 bytes, and nothing is left.
    const size_t size = static_cast<size_t>(std::min<uint64_t>(page.size(), free_bytes - leave));
    if (::write(fd, page.data(), size) <= 0) break;
  }
  ::close(fd);
}

void FillInodes(const std::string& dir) {
  for (int n = 0;; ++n) {
    const std::string path = dir + "/FILLER." + std::to_string(n);
    // O_EXCL makes a leftover filler an error, so RemoveFillers must run between two calls. ENOSPC
    // is the expected end.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOSPC) return;
      throw std::runtime_error("cannot make " + path);
    }
    ::close(fd);
  }
}

void RemoveFillers(const std::string& dir) {
  for (const std::string& name : ListDirectory(dir)) {
    // Matches at position 0 only, but takes any name beginning with FILLER, so tests should not
    // use that prefix for files they keep.
    if (name.rfind("FILLER", 0) == 0) ::unlink((dir + "/" + name).c_str());
  }
}

std::string Echo(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n\r";
  return text;
}

std::vector<std::string> Opening(const std::string& archive) {
  return {"Tarnove File Test Utility 1.0", "Testing your uploads - please stand by",
          "File Detected ----=> " + archive, " ", "Checking File ----=> " + archive};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string DoorSysForNode1(const std::string& emulation) {
  std::vector<std::string> lines = {"COM1:", "38400", "Y", "1", "38400"};
  while (lines.size() < 19) lines.push_back("");
  lines.push_back(emulation);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace tarnove::e2e
