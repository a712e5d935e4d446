// SPDX-License-Identifier: GPL-2.0-or-later
#include "run_engine/run_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "dospath/pinned_names.h"
#include "util/clock.h"
#include "util/environment.h"
#include "util/fd.h"
#include "util/private_dir.h"
#include "util/process_fd.h"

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
void KillAndWait(pid_t pid, int64_t deadline) {
  UniqueFd process = OpenProcessFd(pid);
  if (!process.valid()) return;  // already gone
  SignalProcessFd(process.get(), SIGKILL);
  if (!WaitForProcessFd(process.get(), deadline)) return;
  while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string NewRunEngineDirectory() {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof(random), 0) != sizeof(random)) {
    // Never in practice; the name need only differ from other runs'.
    random = static_cast<uint64_t>(::getpid()) << 32 ^
             static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  }
  return PrivateDirectoryPath(HostEnvironment().Get("TMPDIR"), kDirectoryPrefix + Hex(random),
                              kLongestBase);
}

std::string RunEngineSocketPath(const std::string& dir, const std::string& program,
                                const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return dir + "/" + kSocketPrefix + Hex(Fingerprint(words)) + kSocketSuffix;
}

void StopRunEngines(const std::string& dir, std::chrono::milliseconds wait) {
  int64_t deadline = NowMilliseconds() + wait.count();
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
    RemoveDirectoryTree(dir);
  }
  ReapEndedEngines();
}

void RemoveAbandonedRuns() {
  RemoveAbandonedDirectories(HostEnvironment().Get("TMPDIR"), kDirectoryPrefix, kLongestBase);
}

RunEngineScope::RunEngineScope(bool sweep) : directory_(NewRunEngineDirectory()) {
  // What runs killed before left (their ClamAV files too) goes first.
  if (sweep) RemoveAbandonedRuns();
  ::setenv(kRunEngineDirEntry, directory_.c_str(), 1);
  ::setenv(kRunEngineOwnerEntry, std::to_string(::getpid()).c_str(), 1);
  ::setenv(kPinnedNamesEntry, (directory_ + "/" + kPinnedNamesFile).c_str(), 1);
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
    ::unsetenv(kPinnedNamesEntry);
  }
}

}  // namespace tarnove::scanner
