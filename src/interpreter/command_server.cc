#include "interpreter/command_server.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "dospath/listing_cache.h"
#include "dospath/pinned_names.h"
#include "interpreter/archive_loader.h"
#include "interpreter/interpreter.h"
#include "interpreter/listing_handover.h"
#include "platform/command_server_protocol.h"
#include "util/environment.h"
#include "util/fd.h"
#include "util/fd_passing.h"

namespace tarnove {
namespace {

bool Send(int socket, CommandServerReply reply) {
  for (;;) {
    ssize_t n = ::send(socket, &reply, sizeof reply, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof reply)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// What the server knows of the process waiting for the next line, kept in
// a page shared with it: whether it has taken a line and told the door so,
// and whether it has told the door how the line ended. Each is set only
// after the reply it stands for was sent, so the door is never left without
// one; at worst it gets one "ended" twice, and skips the second.
struct CommandFlags {
  std::atomic<int> started;
  std::atomic<int> reported;
};

// Exit statuses of a process that took no line.
constexpr int kDoorGone = 0;
constexpr int kNoLine = 1;

// Takes the next line from the door: its text, and the directory, standard
// input, output and error it runs with. Exits when there is none.
std::string TakeLine(int socket, std::vector<UniqueFd>* fds) {
  std::vector<char> buffer(kCommandServerMaxLine);
  bool truncated = false;
  ssize_t n =
      ReceiveWithFds(socket, buffer.data(), buffer.size(), kCommandServerFds, fds, &truncated);
  if (n == 0) ::_exit(kDoorGone);
  // Whatever descriptors came with a line that did not come whole are
  // dropped with the process; no command is started.
  if (n < 0 || truncated || fds->size() != kCommandServerFds) ::_exit(kNoLine);
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// The command's own process, forked before its line comes, so that the
// fork is not part of the door's wait: takes the line, then runs it with
// its descriptors and directory as tarnove-cmd /C would, through the
// listings the server holds, and tells the door how it ended before
// leaving. Never returns.
[[noreturn]] void ServeOneLine(int socket, ListingCache* listings, ListingHandover* handover,
                               CommandFlags* flags) {
  std::vector<UniqueFd> fds;
  const std::string line = TakeLine(socket, &fds);
  // A group of its own, which the door's time bound stops whole.
  ::setpgid(0, 0);
  if (!Send(socket, {CommandServerReply::kStarted, ::getpid()})) ::_exit(kNoLine);
  flags->started.store(1);
  bool ok = ::fchdir(fds[0].get()) == 0;
  for (int i = 0; i < 3 && ok; ++i) ok = ::dup2(fds[1 + i].get(), i) == i;
  // A descriptor that came as one of the standard ones (the server's own
  // was closed) is now the command's: it stays open.
  for (UniqueFd& fd : fds) {
    if (fd.get() <= STDERR_FILENO) fd.Release();
  }
  fds.clear();
  int status = 1;
  if (ok) {
    try {
      status = RunInterpreter({"/C", line}, listings);
    } catch (const std::exception& e) {
      std::cerr << "tarnove-cmd: " << e.what() << "\n";
    }
  }
  std::cout.flush();
  std::cerr.flush();
  try {
    handover->Leave(*listings);
  } catch (...) {  // out of memory: the next command lists afresh
  }
  // Its output is written and its files are closed or done with: the rest
  // of the exit is no business of the door's.
  status &= 0xff;
  if (Send(socket, {CommandServerReply::kEnded, W_EXITCODE(status, 0)})) {
    flags->reported.store(1);
  }
  ::_exit(status);
}

}  // namespace

int ServeCommands(int socket) {
  // Loaded once here, the module is in every command's process already.
  PreloadArchiveModule();
  // Each command's process keeps the socket to tell the door its end; a
  // program it starts (the run's scan engine outlives it) must not hold it,
  // or the door would never see the server go.
  if (::fcntl(socket, F_SETFD, FD_CLOEXEC) != 0) return 1;
  // A command inherits what earlier ones listed; each listing is checked
  // against its directory before use, as in one process.
  ListingCache listings;
  ListingHandover handover;
  void* page = ::mmap(nullptr, sizeof(CommandFlags), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 1;
  auto* flags = new (page) CommandFlags{};
  const HostEnvironment environment;
  for (;;) {
    // The run's names as the door last pinned them, read here once rather
    // than by every command; a command reads them again only when the door
    // has pinned anew since.
    std::string ignored;
    LoadPinnedNames(environment, &ignored);
    flags->started.store(0);
    flags->reported.store(0);
    pid_t pid = ::fork();
    if (pid < 0) return 1;  // the door runs its lines itself from now on
    if (pid == 0) ServeOneLine(socket, &listings, &handover, flags);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (flags->started.load() == 0) {
      // Killed before it told the door it had a line: ending here closes the
      // door's socket, so the door runs that line itself.
      return WIFEXITED(status) && WEXITSTATUS(status) == kDoorGone ? 0 : 1;
    }
    // Ended without saying so: a crash, or the door's time bound.
    if (flags->reported.load() == 0 && !Send(socket, {CommandServerReply::kEnded, status})) {
      return 1;
    }
    handover.TakeInto(&listings);
  }
}

}  // namespace tarnove
