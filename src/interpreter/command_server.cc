// SPDX-License-Identifier: GPL-2.0-or-later
#include "interpreter/command_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dospath/listing_cache.h"
#include "dospath/pinned_names.h"
#include "interpreter/archive_loader.h"
#include "interpreter/code_pages.h"
#include "interpreter/interpreter.h"
#include "interpreter/listing_handover.h"
#include "platform/command_server_protocol.h"
#include "util/environment.h"
#include "util/fd.h"
#include "util/fd_passing.h"
#include "util/process_fd.h"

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

// What the server knows of one command's process, kept in a page shared
// with it: whether it has taken a line and told the door so, and whether
// it has told the door how the line ended. Each is set only after the
// reply it stands for was sent, so the door is never left without one; at
// worst it gets one "ended" twice, and skips the second.
struct CommandFlags {
  std::atomic<int> started;
  std::atomic<int> reported;
};

// The processes kept waiting for the next line. A process forked while a
// short command runs (a DIR, a listing) is still mapping its code in when
// that command ends: with one spare the next line would often wait for it,
// with two it goes to the older, which is ready. The kernel gives a line to
// the process that waited longest.
constexpr size_t kSpares = 2;

// The processes alive at once: the spares, the one running a line, and
// those that told their end and are still leaving. With none free the next
// is forked once one has been reaped.
constexpr size_t kSlots = kSpares + 3;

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

// What a command's process is given by the server it is forked from.
struct Slot {
  CommandFlags* flags = nullptr;
  std::unique_ptr<ListingHandover> handover;
};

// The command's own process, forked while the line before it still runs,
// so that neither the fork nor the mapping of its code is part of the
// door's wait: maps the code it may run, takes the line, tells the server
// (which forks the next one), then runs the line with its descriptors and
// directory as tarnove-cmd /C would, through the listings the server
// holds, and tells the door how it ended before leaving. Never returns.
[[noreturn]] void ServeOneLine(int socket, int taken, const CodePages& code, ListingCache* listings,
                               Slot& slot) {
  code.MapIn();
  std::vector<UniqueFd> fds;
  const std::string line = TakeLine(socket, &fds);
  // A group of its own, which the door's time bound stops whole.
  ::setpgid(0, 0);
  const pid_t self = ::getpid();
  if (!Send(socket, {CommandServerReply::kStarted, self, 0})) ::_exit(kNoLine);
  slot.flags->started.store(1);
  // Only after "started": a process that dies before it leaves no spare
  // behind to hold the socket the door waits on.
  const char byte = 1;
  while (::write(taken, &byte, 1) < 0 && errno == EINTR) {
  }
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
    slot.handover->Leave(*listings);
  } catch (...) {  // out of memory: the next command lists afresh
  }
  // Its output is written and its files are closed or done with: the rest
  // of the exit is no business of the door's.
  status &= 0xff;
  if (Send(socket, {CommandServerReply::kEnded, self, W_EXITCODE(status, 0)})) {
    slot.flags->reported.store(1);
  }
  ::_exit(status);
}

struct Child {
  pid_t pid = -1;
  size_t slot = 0;
  UniqueFd process;     // invalid on a kernel without pidfd: then polled for
  bool waiting = true;  // for its line
};

// How long the server sleeps between looks at its processes when the
// kernel gives no pidfd to wait on.
constexpr int kPollWithoutPidfdMs = 5;

}  // namespace

int ServeCommands(int socket) {
  // Loaded once here, the module is in every command's process already;
  // so are the time zone and the bindings of the program's own calls.
  PreloadArchiveModule();
  ::tzset();
  // Each command's process keeps the socket to tell the door its end; a
  // program it starts (the run's scan engine outlives it) must not hold it,
  // or the door would never see the server go.
  if (::fcntl(socket, F_SETFD, FD_CLOEXEC) != 0) return 1;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
  UniqueFd taken_read(pipe_fds[0]), taken_write(pipe_fds[1]);
  if (::fcntl(taken_read.get(), F_SETFL, O_NONBLOCK) != 0) return 1;
  const CodePages code = CodePages::OfThisProcess();
  // A command inherits what earlier ones listed; each listing is checked
  // against its directory before use, as in one process.
  ListingCache listings;
  void* page = ::mmap(nullptr, sizeof(CommandFlags) * kSlots, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 1;
  std::array<Slot, kSlots> slots;
  std::array<bool, kSlots> slot_free;
  for (size_t i = 0; i < kSlots; ++i) {
    slots[i].flags = new (static_cast<CommandFlags*>(page) + i) CommandFlags{};
    slots[i].handover = std::make_unique<ListingHandover>();
    slot_free[i] = true;
  }
  const HostEnvironment environment;
  std::vector<Child> children;
  for (;;) {
    for (;;) {
      size_t waiting = 0;
      for (const Child& child : children) waiting += child.waiting ? 1 : 0;
      size_t slot = 0;
      while (slot < kSlots && !slot_free[slot]) ++slot;
      if (waiting >= kSpares || slot == kSlots) break;
      // The run's names as the door last pinned them, read here once
      // rather than by every command; a command reads them again only
      // when the door has pinned anew since.
      std::string ignored;
      LoadPinnedNames(environment, &ignored);
      slots[slot].flags->started.store(0);
      slots[slot].flags->reported.store(0);
      pid_t pid = ::fork();
      // The door runs its lines itself from now on; what runs ends alone.
      if (pid < 0) return 1;
      if (pid == 0) ServeOneLine(socket, taken_write.get(), code, &listings, slots[slot]);
      slot_free[slot] = false;
      Child child;
      child.pid = pid;
      child.slot = slot;
      child.process = OpenProcessFd(pid);
      children.push_back(std::move(child));
    }

    std::vector<pollfd> ready;
    ready.push_back({taken_read.get(), POLLIN, 0});
    bool polling = false;
    for (const Child& child : children) {
      if (child.process.valid()) {
        ready.push_back({child.process.get(), POLLIN, 0});
      } else {
        polling = true;
      }
    }
    if (::poll(ready.data(), ready.size(), polling ? kPollWithoutPidfdMs : -1) < 0 &&
        errno != EINTR) {
      return 1;
    }

    // The ended first: a reaped command's listings go into the next one
    // forked.
    for (size_t i = 0; i < children.size();) {
      Child& child = children[i];
      int status = 0;
      pid_t done = ::waitpid(child.pid, &status, WNOHANG);
      if (done == 0 || (done < 0 && errno == EINTR)) {
        ++i;
        continue;
      }
      if (done < 0) status = SIGKILL;  // gone unseen: it did not run to its end
      Slot& slot = slots[child.slot];
      if (slot.flags->started.load() == 0) {
        // Ended before it told the door it had a line (the door closed its
        // end, or a line came broken, or it was killed): ending here closes
        // the door's socket, so the door runs that line itself.
        return done == child.pid && WIFEXITED(status) && WEXITSTATUS(status) == kDoorGone ? 0 : 1;
      }
      // Ended without saying so: a crash, or the door's time bound.
      if (slot.flags->reported.load() == 0 &&
          !Send(socket, {CommandServerReply::kEnded, child.pid, status})) {
        return 1;
      }
      slot.handover->TakeInto(&listings);
      slot_free[child.slot] = true;
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    }

    char bytes[16];
    while (::read(taken_read.get(), bytes, sizeof bytes) > 0) {
      for (Child& child : children) {
        if (child.waiting && slots[child.slot].flags->started.load() != 0) child.waiting = false;
      }
    }
  }
}

}  // namespace tarnove
