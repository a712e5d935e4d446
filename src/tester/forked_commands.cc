// SPDX-License-Identifier: GPL-2.0-or-later
#include "tester/forked_commands.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <span>

#include "interpreter/archive_loader.h"
#include "interpreter/interpreter.h"
#include "util/clock.h"
#include "util/fd_passing.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

// Longer than any line of the checks, which RunCommand bounds.
constexpr size_t kMaxLine = 64 * 1024;

// More than the 64 directories of 16,384 names a cache keeps.
constexpr off_t kMaxListingBytes = off_t{16} << 20;

// The exit status of the lines' process once no more lines can come.
constexpr int kNoLine = 0;

// The signals that stop the tester: blocked in every command, which runs
// to its end whatever asks the tester to stop, as a started command does.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

// In a forked process: the descriptors of a command.
bool TakeDescriptors(int out, int err) {
  return (out == STDOUT_FILENO || ::dup2(out, STDOUT_FILENO) == STDOUT_FILENO) &&
         (err == STDERR_FILENO || ::dup2(err, STDERR_FILENO) == STDERR_FILENO);
}

int RunBody(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << "tarnove-cmd: " << e.what() << "\n";
  } catch (...) {
  }
  return 1;
}

// In a forked process, once its work is done: its output written, its
// status told; the rest of the exit is no business of the tester's. Not
// exit(): the tester's own clean-up (its engine, its directory) is not the
// command's either.
[[noreturn]] void EndCommand(int socket, int status) {
  std::cout.flush();
  std::cerr.flush();
  const int32_t told = status & 0xff;
  while (::send(socket, &told, sizeof told, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  ::_exit(told);
}

void Reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ForkedCommands::ForkedCommands(HostProgramRunner& host, ListingCache& listings)
    : host_(host), listings_(listings) {}

ForkedCommands::~ForkedCommands() {
  // The lines' process ends when no more lines can come, and those that
  // told they are leaving are ending: none is waited for, each is the
  // reaper's once the tester has gone.
  server_.socket.Reset();
  ReapEnded();
}

void ForkedCommands::set_output_discarded(bool on) {
  output_discarded_ = on;
  host_.set_output_discarded(on);
}

void ForkedCommands::set_errors_discarded(bool on) {
  errors_discarded_ = on;
  host_.set_errors_discarded(on);
}

bool ForkedCommands::Forks(const std::string& program) {
  auto [known, added] = forks_.try_emplace(program, false);
  if (added) known->second = host_.ServesOwnInterpreter(program);
  return known->second;
}

int ForkedCommands::LineOutput() {
  if (!output_discarded_) return STDOUT_FILENO;
  if (!null_.valid()) null_ = OpenFile("/dev/null", O_WRONLY);
  return null_.valid() ? null_.get() : -1;
}

int ForkedCommands::LineErrors() {
  if (!errors_discarded_) return STDERR_FILENO;
  if (!null_.valid()) null_ = OpenFile("/dev/null", O_WRONLY);
  return null_.valid() ? null_.get() : -1;
}

int ForkedCommands::Fork(const std::function<void(int socket)>& child, Job* job) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return errno;
  // Nothing the tester has buffered may be written a second time by the
  // command.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Blocked across the fork, so that a stop asked for meanwhile never runs
  // the tester's handler (which removes its directory) in the command,
  // and blocked in the command from then on.
  const sigset_t stop = StopSignals();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &stop, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::close(pair[0]);
    for (int socket : sockets_) ::close(socket);
    child(pair[1]);
    ::_exit(1);  // `child` does not return
  }
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    return error;
  }
  // Either side may come first; the group must stand before a kill is sent
  // to it.
  ::setpgid(pid, pid);
  job->pid = pid;
  job->socket = UniqueFd(pair[0]);
  sockets_.push_back(pair[0]);
  return 0;
}

int ForkedCommands::Start(const std::function<int()>& body, int out, int err, Job* job) {
  job->deadline = NowMilliseconds() + int64_t{host_.time_bound_seconds()} * 1000;
  return Fork(
      [&](int socket) {
        const int status = TakeDescriptors(out, err) ? RunBody(body) : 1;
        EndCommand(socket, status);
      },
      job);
}

namespace {

// What the lines' process tells after each line: its exit status, and
// whether it is leaving (the next line then needs a process of its own).
struct LineEnd {
  int32_t status;
  int32_t leaving;
};

// What the lines' process may have grown by, past what it held when it
// was forked, before it is let go: a heap that big is an earlier line's
// (a library's leak, or a reader's buffers that stay with the allocator),
// which the next line's memory bound would be measured on.
constexpr size_t kMaxHeapGrowth = size_t{16} << 20;

size_t HeapBytes() {
  const struct mallinfo2 heap = ::mallinfo2();
  return heap.arena + heap.hblkhd;
}

// Which of the first descriptors are open in this process: where one that
// a line left open would be, as a new descriptor takes the lowest number
// free. One poll() tells them apart (a closed one is POLLNVAL), where a
// listing of /proc/self/fd cost every line some 30 us. Empty when poll()
// fails.
std::vector<bool> OpenDescriptors() {
  rlimit files;
  const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 0;
  std::vector<pollfd> probes(static_cast<size_t>(std::min<rlim_t>(most, 1024)));
  for (size_t fd = 0; fd < probes.size(); ++fd) probes[fd] = {static_cast<int>(fd), 0, 0};
  int polled;
  while ((polled = ::poll(probes.data(), probes.size(), 0)) < 0 && errno == EINTR) {
  }
  if (polled < 0) return {};
  std::vector<bool> open(probes.size());
  for (size_t fd = 0; fd < probes.size(); ++fd) open[fd] = (probes[fd].revents & POLLNVAL) == 0;
  return open;
}

// Standard input, output and error as they were before a line: its
// redirections go onto them, and are undone when it ends.
class StandardDescriptors {
 public:
  StandardDescriptors() {
    for (int fd = 0; fd < 3; ++fd) saved_[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  ~StandardDescriptors() {
    for (int fd = 0; fd < 3; ++fd) {
      if (saved_[fd] < 0) continue;
      while (::dup2(saved_[fd], fd) < 0 && errno == EINTR) {
      }
      ::close(saved_[fd]);
    }
  }
  bool saved() const { return saved_[0] >= 0 && saved_[1] >= 0 && saved_[2] >= 0; }
  StandardDescriptors(const StandardDescriptors&) = delete;
  StandardDescriptors& operator=(const StandardDescriptors&) = delete;

 private:
  int saved_[3];
};

// One line in the lines' process: its status, and whether the process
// must leave after it.
LineEnd RunOneLine(const std::string& line, int directory, int out, int err,
                   ListingCache& listings) {
  if (::fchdir(directory) != 0) return {1, 0};
  rlimit data_limit;
  const bool limited = ::getrlimit(RLIMIT_DATA, &data_limit) == 0;
  int status = 1;
  {
    StandardDescriptors standard;
    if (!standard.saved()) return {1, 1};
    if (TakeDescriptors(out, err)) {
      const std::vector<std::string> arguments{"/C", line};
      status = RunBody([&] { return RunInterpreter(arguments, &listings); });
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }
  // The archive commands lower the soft bound for the process; the next
  // line sets its own. A process whose bound cannot be put back leaves.
  const bool restored = limited && ::setrlimit(RLIMIT_DATA, &data_limit) == 0;
  return {status & 0xff, restored ? 0 : 1};
}

// The tester's listings, as ListingCache::Export gave them, from `fd`.
std::optional<std::string> ReadListings(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > kMaxListingBytes)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) != st.st_size) return std::nullopt;
  return bytes;
}

// The tester's listings, for the first line of a lines' process: a
// descriptor to pass, or none when there are none (or no room).
UniqueFd ListingsToPass(const ListingCache& listings) {
  const std::string kept = listings.Export();
  if (kept.empty() || kept.size() > kMaxListingBytes) return UniqueFd();
  UniqueFd fd(::memfd_create("tarnove-test-listings", MFD_CLOEXEC));
  if (!fd.valid() || !WriteAll(fd.get(), kept)) return UniqueFd();
  return fd;
}

}  // namespace

int ForkedCommands::ForkServer() {
  server_has_listings_ = false;
  return Fork(
      [&](int socket) {
        // Loaded once here, the module is there for every line. What
        // PKZIP rewrites is the tester's private copy, which the upload
        // takes, flushed, only at the end (WriteBack): flushing every
        // rewrite too cost a millisecond or more each.
        PreloadArchiveModuleForPrivateCopies();
        // So is the time zone, which every listing's dates would read
        // again.
        ::tzset();
        std::vector<char> line(kMaxLine + 1);
        const size_t heap_at_start = HeapBytes();
        const std::vector<bool> descriptors = OpenDescriptors();
        for (;;) {
          // Each line comes with the directory it runs in (the tester's
          // then) and its standard output and error; the first, with the
          // tester's listings.
          std::vector<UniqueFd> fds;
          bool truncated = false;
          const ssize_t n = ReceiveWithFds(socket, line.data(), line.size(), 4, &fds, &truncated);
          // The tester is gone, or has no more lines.
          if (n <= 0) ::_exit(kNoLine);
          if (truncated || fds.size() < 3) ::_exit(1);
          if (fds.size() == 4) {
            if (std::optional<std::string> kept = ReadListings(fds[3].get())) {
              listings_.Absorb(*kept);
            }
          }
          LineEnd end = RunOneLine(std::string(line.data(), static_cast<size_t>(n)), fds[0].get(),
                                   fds[1].get(), fds[2].get(), listings_);
          fds.clear();
          if (HeapBytes() > heap_at_start + kMaxHeapGrowth) {
            ::malloc_trim(0);
            if (HeapBytes() > heap_at_start + kMaxHeapGrowth) end.leaving = 1;
          }
          if (OpenDescriptors() != descriptors) end.leaving = 1;
          while (::send(socket, &end, sizeof end, MSG_NOSIGNAL) < 0 && errno == EINTR) {
          }
          if (end.leaving != 0) ::_exit(end.status);
        }
      },
      &server_);
}

void ForkedCommands::Prepare() {
  if (server_.pid < 0) (void)ForkServer();
}

void ForkedCommands::ReapEnded() {
  std::erase_if(ended_, [](pid_t pid) {
    int status;
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return done != 0;
  });
}

int ForkedCommands::Run(const std::string& program, const std::vector<std::string>& args,
                        int* exit_status) {
  if (args.size() != 2 || args[0] != "/C" || !Forks(program) || args[1].empty() ||
      args[1].size() > kMaxLine) {
    return host_.Run(program, args, exit_status);
  }
  ReapEnded();
  const int64_t deadline = NowMilliseconds() + int64_t{host_.time_bound_seconds()} * 1000;
  // The line runs in the tester's current directory, as a started program
  // would; without it, the host starts the program and says why not.
  UniqueFd directory = OpenFile(".", O_PATH | O_DIRECTORY);
  const int out = LineOutput();
  const int err = LineErrors();
  // A process gone meanwhile is let go, and another one forked.
  for (int attempt = 0; attempt < 2 && directory.valid() && out >= 0 && err >= 0; ++attempt) {
    if (server_.pid < 0 && ForkServer() != 0) break;
    const std::string& line = args[1];
    UniqueFd kept;
    if (!server_has_listings_) kept = ListingsToPass(listings_);
    const int fds[] = {directory.get(), out, err, kept.get()};
    if (SendWithFds(server_.socket.get(), line, std::span<const int>(fds, kept.valid() ? 4 : 3)) !=
        static_cast<ssize_t>(line.size())) {
      Kill(server_);
      continue;
    }
    server_has_listings_ = true;
    return FinishLine(deadline, exit_status);
  }
  // No process can be forked: the line is started as a program.
  return host_.Run(program, args, exit_status);
}

int ForkedCommands::FinishLine(int64_t deadline, int* exit_status) {
  *exit_status = 0;
  LineEnd end{-1, 0};
  ssize_t n = -1;
  for (;;) {
    pollfd ready{server_.socket.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, PollTimeout(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      // It leads a group of its own, with whatever the line started; the
      // next line gets a process of its own.
      Kill(server_);
      return ETIMEDOUT;
    }
    if (polled > 0) {
      do {
        n = ::recv(server_.socket.get(), &end, sizeof end, 0);
      } while (n < 0 && errno == EINTR);
    }
    break;
  }
  if (n == static_cast<ssize_t>(sizeof end)) {
    *exit_status = end.status;
    if (end.leaving != 0) {
      std::erase(sockets_, server_.socket.get());
      server_.socket.Reset();
      ended_.push_back(server_.pid);
      server_.pid = -1;
    }
    return 0;
  }
  // Ended without telling: a crash, a kill, an exit from inside a library.
  // No later line runs in it.
  std::erase(sockets_, server_.socket.get());
  server_.socket.Reset();
  const pid_t pid = server_.pid;
  server_.pid = -1;
  ::kill(-pid, SIGKILL);
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (status == -1 || !WIFEXITED(status)) return kCommandKilled;
  *exit_status = WEXITSTATUS(status);
  return 0;
}

int ForkedCommands::Finish(Job& job, int* exit_status) {
  *exit_status = 0;
  int32_t told = -1;
  bool timed_out = false;
  ssize_t n = -1;
  for (;;) {
    const int timeout = PollTimeout(job.deadline);
    pollfd ready{job.socket.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeout);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) timed_out = true;
    if (polled > 0) {
      do {
        n = ::recv(job.socket.get(), &told, sizeof told, 0);
      } while (n < 0 && errno == EINTR);
    }
    break;
  }
  std::erase(sockets_, job.socket.get());
  job.socket.Reset();
  const pid_t pid = job.pid;
  job.pid = -1;
  if (timed_out) {
    // It leads a group of its own, with whatever it started.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    Reap(pid);
    return ETIMEDOUT;
  }
  if (n == static_cast<ssize_t>(sizeof told)) {
    ended_.push_back(pid);
    *exit_status = told;
    return 0;
  }
  // Ended without telling: a crash, a kill, an exit from inside a library.
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (status == -1 || !WIFEXITED(status)) return kCommandKilled;
  *exit_status = WEXITSTATUS(status);
  return 0;
}

void ForkedCommands::Kill(Job& job) {
  if (job.pid < 0) return;
  ::kill(-job.pid, SIGKILL);
  ::kill(job.pid, SIGKILL);
  Reap(job.pid);
  std::erase(sockets_, job.socket.get());
  job.socket.Reset();
  job.pid = -1;
}

}  // namespace tarnove
