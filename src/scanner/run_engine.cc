#include "scanner/run_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "util/environment.h"
#include "util/fd.h"

namespace tarnove::scanner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDirectoryPrefix[] = "tarnove-run-";
constexpr char kSocketPrefix[] = "engine-";
constexpr char kSocketSuffix[] = ".sock";
// A socket path must fit sun_path with its NUL: the base directory, the
// run's directory and the socket's name (each 28 characters), with their
// slashes.
constexpr size_t kLongestBase = sizeof(sockaddr_un::sun_path) - 1 - (1 + 28 + 1 + 28);

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// FNV-1a: not a secret, only a name that differs with the settings.
uint64_t Fingerprint(const std::vector<std::string>& words) {
  uint64_t hash = 14695981039346656037ull;
  for (const std::string& word : words) {
    for (unsigned char c : word) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0xff) * 1099511628211ull;  // a separator no word holds
  }
  return hash;
}

// The process listening on the socket at `path`, when it is this user's;
// -1 when nothing listens there.
pid_t Listener(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid() ||
      ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    return -1;
  }
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0 ||
      peer.uid != ::geteuid() || peer.pid <= 0) {
    return -1;
  }
  return peer.pid;
}

// Reaps the children of this process that have ended and are named
// tarnove-clamav: engines adopted as orphans and since gone. Peeks first
// (WNOWAIT), so that no other child's status is taken from its waiter;
// stops at the first other one.
void ReapEndedEngines() {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid == 0) return;
    std::string comm;
    std::ifstream(std::string("/proc/") + std::to_string(info.si_pid) + "/comm") >> comm;
    if (comm != "tarnove-clamav") return;
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

// Kills `pid` through a process descriptor, so that a number reused since
// is never hit, and waits until it has ended (reaping it when it is a
// child of this process).
void KillAndWait(pid_t pid, Clock::time_point deadline) {
  UniqueFd process(OpenProcessFd(pid));
  if (!process.valid()) return;  // already gone
  SignalProcessFd(process.get(), SIGKILL);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd entry{process.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return;
  }
  while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
  }
}

}  // namespace

int OpenProcessFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int SignalProcessFd(int process_fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, process_fd, signal, nullptr, 0));
}

std::string NewRunEngineDirectory() {
  std::string base = "/tmp";
  if (std::string tmpdir = HostEnvironment().Get("TMPDIR");
      !tmpdir.empty() && tmpdir[0] == '/' && tmpdir.size() <= kLongestBase) {
    base = tmpdir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
  }
  uint64_t random = 0;
  if (::getrandom(&random, sizeof(random), 0) != sizeof(random)) {
    // Never in practice; the name need only differ from other runs'.
    random = static_cast<uint64_t>(::getpid()) << 32 ^
             static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  }
  return (base == "/" ? "" : base) + "/" + kDirectoryPrefix + Hex(random);
}

bool MakePrivateDirectory(const std::string& dir, std::string* reason) {
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
    *reason = "cannot make the engine's directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat status;
  if (::lstat(dir.c_str(), &status) < 0) {
    *reason = "cannot look at the engine's directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 0077) != 0) {
    *reason = "the engine's directory " + dir +
              " is not a directory of this user's that only it may enter";
    return false;
  }
  return true;
}

std::string RunEngineSocketPath(const std::string& dir, const std::string& program,
                                const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return dir + "/" + kSocketPrefix + Hex(Fingerprint(words)) + kSocketSuffix;
}

void StopRunEngines(const std::string& dir, std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  if (DIR* entries = ::opendir(dir.c_str())) {
    std::vector<std::string> sockets;
    while (dirent* entry = ::readdir(entries)) {
      std::string name = entry->d_name;
      if (name.starts_with(kSocketPrefix) && name.ends_with(kSocketSuffix)) {
        sockets.push_back(dir + "/" + name);
      }
    }
    ::closedir(entries);
    for (const std::string& path : sockets) {
      if (pid_t engine = Listener(path); engine > 0) KillAndWait(engine, deadline);
      ::unlink(path.c_str());
    }
    ::rmdir(dir.c_str());
  }
  ReapEndedEngines();
}

RunEngineScope::RunEngineScope() : directory_(NewRunEngineDirectory()) {
  ::setenv(kRunEngineDirEntry, directory_.c_str(), 1);
  ::setenv(kRunEngineOwnerEntry, std::to_string(::getpid()).c_str(), 1);
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void RunEngineScope::Stop() {
  if (stopped_) return;
  stopped_ = true;
  StopRunEngines(directory_, std::chrono::seconds(2));
  // Commands started from now on are outside the run.
  if (const char* dir = std::getenv(kRunEngineDirEntry); dir != nullptr && dir == directory_) {
    ::unsetenv(kRunEngineDirEntry);
    ::unsetenv(kRunEngineOwnerEntry);
  }
}

}  // namespace tarnove::scanner
