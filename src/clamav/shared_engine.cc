// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-clamav --serve: the engine of a run, started by the run's first
// SCAN that needs it and serving every SCAN of the run on a Unix socket in
// the run's private directory (see run_engine/run_engine.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "clamav/engine.h"
#include "clamav/scan_pool.h"
#include "run_engine/run_engine.h"
#include "scanner/helper_protocol.h"
#include "util/clock.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/private_dir.h"
#include "util/process_fd.h"

namespace tarnove::scanner {

namespace {

// Where this engine listens, to be removed when it ends, unless the path
// has been removed or taken over by a fresh engine since.
struct Place {
  std::string socket_path;
  dev_t device = 0;
  ino_t inode = 0;

  bool StillOurs() const {
    struct stat status;
    return ::stat(socket_path.c_str(), &status) == 0 && status.st_dev == device &&
           status.st_ino == inode;
  }
  // Removes the socket; with `owner_gone`, also the run's directory and all
  // it holds. While the run lives the directory stays: its next SCAN may
  // have just made sure of it to start a fresh engine.
  void Remove(bool owner_gone) const {
    if (!StillOurs()) return;
    ::unlink(socket_path.c_str());
    // Nobody else is left to clear the run's files away.
    if (owner_gone) RemoveDirectoryTree(socket_path.substr(0, socket_path.rfind('/')));
  }
};

// Ends the process once the run's owner is gone (a door killed with -9
// included: nobody else would stop this engine) or the socket is no longer
// this engine's (the owner has cleaned up, or replaced an engine it gave up
// on). A thread, so that it acts in the middle of a long scan too.
[[noreturn]] void Watch(int owner_process, pid_t owner, Place place) {
  for (;;) {
    bool owner_gone;
    if (owner_process >= 0) {
      owner_gone = WaitForProcessFd(owner_process, NowMilliseconds() + 1000);
    } else {
      // No process descriptors (a kernel before 5.3): ask once a second.
      ::sleep(1);
      owner_gone = ::kill(owner, 0) < 0 && errno == ESRCH;
    }
    if (!place.StillOurs()) ::_exit(0);
    if (owner_gone) {
      place.Remove(true);
      ::_exit(0);
    }
  }
}

void Tell(int pipe, std::string_view text) { (void)!::write(pipe, text.data(), text.size()); }

// The SCANs waiting when the load failed learn why; then the engine goes.
[[noreturn]] void RefuseAll(int listener, const std::string& reason, const Place& place) {
  int wait_ms = 5000;  // for the SCAN that started this engine to connect
  for (;;) {
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, wait_ms) <= 0) break;
    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.valid()) SendMessage(connection.get(), std::string(kHelperFail) + reason);
    wait_ms = 0;
  }
  place.Remove(false);
  ::_exit(1);
}

}  // namespace

int RunSharedEngine(int argc, char** argv) {
  pid_t owner = 0;
  std::string_view owner_text = argc >= 5 ? argv[3] : "";
  auto [end, error] =
      std::from_chars(owner_text.data(), owner_text.data() + owner_text.size(), owner);
  if (argc < 5 || error != std::errc() || end != owner_text.data() + owner_text.size() ||
      owner <= 0) {
    std::fprintf(stderr, "usage: %s %s SOCKET OWNER-PID DATABASE [KEY=VALUE...]\n",
                 kHelperProgramName, kHelperServeOption);
    return 2;
  }
  Place place;
  place.socket_path = argv[2];
  // An engine outlives the command that started it: it must hold nothing of
  // the run open (the report file, a lock, the caller's line).
  ::close_range(3, ~0u, 0);

  UniqueFd owner_process = OpenProcessFd(owner);
  if (!owner_process.valid() && errno != ENOSYS) {
    std::fprintf(stderr, "%s: the run (process %d) is gone\n", kHelperProgramName, owner);
    return 1;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) < 0) {
    std::fprintf(stderr, "%s: cannot make a pipe: %s\n", kHelperProgramName, std::strerror(errno));
    return 1;
  }
  UniqueFd ready_in(ends[0]);
  UniqueFd ready_out(ends[1]);
  // The SCAN that starts the engine waits for this first process, which
  // ends as soon as the engine listens: then its connection waits in the
  // backlog until the signatures are loaded.
  pid_t engine = ::fork();
  if (engine < 0) {
    std::fprintf(stderr, "%s: cannot fork: %s\n", kHelperProgramName, std::strerror(errno));
    return 1;
  }
  if (engine > 0) {
    ready_out.Reset();
    std::string said;
    char buffer[512];
    ssize_t got;
    while ((got = ReadSome(ready_in.get(), buffer, sizeof(buffer))) > 0) {
      said.append(buffer, static_cast<size_t>(got));
    }
    if (said == "L") return 0;
    if (said == "B") return 3;  // another engine listens there already
    std::fprintf(stderr, "%s: %s\n", kHelperProgramName,
                 said.empty() ? "the engine ended before it listened" : said.c_str());
    return 1;
  }

  ready_in.Reset();
  ::setsid();  // out of the terminal's process group: its Ctrl-C is the run's to handle
  (void)!::chdir("/");
  ::umask(077);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (place.socket_path.size() >= sizeof(address.sun_path)) {
    Tell(ready_out.get(), "the socket path " + place.socket_path + " is too long");
    ::_exit(1);
  }
  std::memcpy(address.sun_path, place.socket_path.data(), place.socket_path.size());
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    Tell(ready_out.get(), errno == EADDRINUSE ? std::string("B")
                                              : "cannot listen on " + place.socket_path + ": " +
                                                    std::strerror(errno));
    ::_exit(1);
  }
  struct stat status;
  if (::listen(listener.get(), 16) < 0 || ::stat(place.socket_path.c_str(), &status) < 0) {
    Tell(ready_out.get(), "cannot listen on " + place.socket_path + ": " + std::strerror(errno));
    ::unlink(place.socket_path.c_str());
    ::_exit(1);
  }
  place.device = status.st_dev;
  place.inode = status.st_ino;
  Tell(ready_out.get(), "L");
  ready_out.Reset();

  // ClamAV's files lie in the run's directory, which goes with the run: a
  // scan's own directory there is gone once the scan is done, and what an
  // engine killed mid-scan leaves goes at the run's end.
  Loaded loaded = LoadSignatures(argv[4], std::vector<std::string>(argv + 5, argv + argc),
                                 place.socket_path.substr(0, place.socket_path.rfind('/')));
  if (loaded.engine == nullptr) RefuseAll(listener.get(), loaded.failure, place);
  // Only now: glibc's malloc takes locks once a second thread exists, which
  // makes the load of a million signatures about 40% slower. An owner gone
  // during the load is seen at once.
  // The watch holds the owner's descriptor for the engine's life.
  std::thread(Watch, owner_process.Release(), owner, place).detach();
  // The line that tells the sysop (and the tests) that a load happened;
  // then the run's standard error is let go, as the engine may outlive it.
  std::fprintf(stderr, "%s: loaded %llu signatures from %s for this run\n", kHelperProgramName,
               static_cast<unsigned long long>(loaded.signatures), loaded.database_dir.c_str());
  std::fflush(stderr);
  if (UniqueFd null = OpenFile("/dev/null", O_WRONLY); null.valid()) {
    ::dup2(null.get(), STDERR_FILENO);
  }

  // The pool's workers, once started, serve every SCAN of the run.
  ScanPool pool(loaded.engine, loaded.threads);
  const int idle_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kRunEngineIdleLimit).count());
  for (;;) {
    pollfd entry{listener.get(), POLLIN, 0};
    int got = ::poll(&entry, 1, idle_ms);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) continue;
    SendMessage(connection.get(), loaded.ready);
    pool.Serve(connection.get());
  }
  place.Remove(false);
  ::_exit(0);
}

}  // namespace tarnove::scanner
