// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/command_server.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/command_server_protocol.h"
#include "platform/command_spawn.h"
#include "util/clock.h"
#include "util/fd_passing.h"
#include "util/process_fd.h"

extern char** environ;

namespace tarnove {
namespace {

enum class Received { kReply, kGone, kLate };

// The next reply, waiting until `deadline` (NowMilliseconds(); negative:
// no limit).
Received Receive(int socket, CommandServerReply* reply, int64_t deadline = -1) {
  for (;;) {
    if (deadline >= 0) {
      int timeout = PollTimeout(deadline);
      if (timeout == 0) return Received::kLate;
      pollfd ready{socket, POLLIN, 0};
      int n = ::poll(&ready, 1, timeout);
      if (n < 0 && errno != EINTR) return Received::kGone;
      if (n <= 0) continue;
    }
    ssize_t n = ::recv(socket, reply, sizeof *reply, 0);
    if (n == static_cast<ssize_t>(sizeof *reply)) return Received::kReply;
    if (n < 0 && errno == EINTR) continue;
    return Received::kGone;
  }
}

// Waits for a process that is not ours to end (the server forked it and is
// gone).
void WaitForStranger(pid_t pid) {
  UniqueFd process = OpenProcessFd(pid);
  if (process.valid()) WaitForProcessFd(process.get(), -1);  // else already gone
}

}  // namespace

CommandServer::~CommandServer() { Stop(); }

void CommandServer::Stop() {
  socket_.Reset();  // the server ends at end of file
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

bool CommandServer::Start() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy the server keeps.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kCommandServerFd);
  // Started as every command the door starts itself, the server and the
  // commands it forks outlive a stop sent to the door's group; it ends once
  // the door has closed its socket.
  CommandSpawnAttributes attributes;
  const char* argv[] = {program_.c_str(), kCommandServerSwitch, nullptr};
  pid_t pid;
  int error = posix_spawn(&pid, program_.c_str(), &actions, attributes.get(),
                          const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  socket_ = std::move(ours);
  pid_ = pid;
  return true;
}

CommandServer::Outcome CommandServer::Run(const std::string& line, int in, int out, int err,
                                          int64_t timeout_ms, int* exit_status) {
  int64_t deadline = timeout_ms < 0 ? -1 : NowMilliseconds() + timeout_ms;
  // An empty record would read as the end of the requests.
  if (failed_ || line.empty()) return Outcome::kNotStarted;
  if (!socket_.valid() && !Start()) {
    failed_ = true;
    return Outcome::kNotStarted;
  }
  UniqueFd cwd = OpenFile(".", O_PATH | O_DIRECTORY);
  if (!cwd.valid()) return Outcome::kNotStarted;
  const int fds[kCommandServerFds] = {cwd.get(), in, out, err};
  ssize_t sent = SendWithFds(socket_.get(), line, fds);
  cwd.Reset();
  CommandServerReply reply;
  Received started =
      sent == static_cast<ssize_t>(line.size()) ? Receive(socket_.get(), &reply) : Received::kGone;
  // A command that told its end and was then killed before it left gets a
  // second "ended" from the server, ahead of the next "started" or after it.
  while (started == Received::kReply && reply.kind == CommandServerReply::kEnded) {
    started = Receive(socket_.get(), &reply);
  }
  if (started != Received::kReply || reply.kind != CommandServerReply::kStarted) {
    // Nothing was started: the caller runs the program itself, now and
    // from now on.
    failed_ = true;
    Stop();
    return Outcome::kNotStarted;
  }
  const pid_t command = reply.pid;
  Outcome outcome = Outcome::kRan;
  Received ended = Received::kGone;
  bool killed = false;
  for (;;) {
    ended = Receive(socket_.get(), &reply, killed ? -1 : deadline);
    if (ended == Received::kLate) {
      // The command leads a group of its own, with whatever it started.
      ::kill(-command, SIGKILL);
      ::kill(command, SIGKILL);
      outcome = Outcome::kTimedOut;
      killed = true;
      continue;
    }
    // An earlier command's second "ended" is no word of this one's.
    if (ended == Received::kReply && reply.kind == CommandServerReply::kEnded &&
        reply.pid != command) {
      continue;
    }
    break;
  }
  if (ended != Received::kReply || reply.kind != CommandServerReply::kEnded) {
    // The server is gone while the command runs: it has started, so it is
    // waited for, never started a second time. How it ended is not known,
    // so it did not run to its end.
    WaitForStranger(command);
    failed_ = true;
    Stop();
    if (outcome == Outcome::kRan) outcome = Outcome::kKilled;
  } else if (outcome == Outcome::kRan && WIFSIGNALED(reply.status)) {
    outcome = Outcome::kKilled;
  } else if (outcome == Outcome::kRan && exit_status != nullptr) {
    *exit_status = WIFEXITED(reply.status) ? WEXITSTATUS(reply.status) : 0;
  }
  return outcome;
}

}  // namespace tarnove
