#include "platform/command_server.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/command_spawn.h"

extern char** environ;

namespace tarnove {
namespace {

// Replies of the server: the command's process id once it is forked, then
// its wait status once it has ended.
struct Reply {
  int32_t kind;  // 1: started, 2: ended
  int32_t value;
};

int64_t NowMilliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

enum class Received { kReply, kGone, kLate };

// The next reply, waiting until `deadline` (CLOCK_MONOTONIC milliseconds;
// negative: no limit).
Received Receive(int socket, Reply* reply, int64_t deadline = -1) {
  for (;;) {
    if (deadline >= 0) {
      int64_t left = deadline - NowMilliseconds();
      if (left <= 0) return Received::kLate;
      pollfd ready{socket, POLLIN, 0};
      int n = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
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
// gone): its pidfd becomes readable when it exits.
void WaitForStranger(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  pollfd poller{fd, POLLIN, 0};
  while (::poll(&poller, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

CommandServer::~CommandServer() { Stop(); }

void CommandServer::Stop() {
  if (socket_ >= 0) ::close(socket_);  // the server ends at end of file
  socket_ = -1;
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy the server keeps.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kCommandServerFd);
  // Started as every command the door starts itself, the server and the
  // commands it forks outlive a stop sent to the door's group; it ends once
  // the door has closed its socket.
  CommandSpawnAttributes attributes;
  const char* argv[] = {program_.c_str(), kCommandServerSwitch, nullptr};
  pid_t pid;
  int error = posix_spawn(&pid, program_.c_str(), &actions, attributes.get(),
                          const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (error != 0) {
    ::close(pair[0]);
    return false;
  }
  socket_ = pair[0];
  pid_ = pid;
  return true;
}

CommandServer::Outcome CommandServer::Run(const std::string& line, int in, int out, int err,
                                          int64_t timeout_ms) {
  int64_t deadline = timeout_ms < 0 ? -1 : NowMilliseconds() + timeout_ms;
  // An empty record would read as the end of the requests.
  if (failed_ || line.empty()) return Outcome::kNotStarted;
  if (socket_ < 0 && !Start()) {
    failed_ = true;
    return Outcome::kNotStarted;
  }
  int cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cwd < 0) return Outcome::kNotStarted;
  int fds[4] = {cwd, in, out, err};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  iovec data{const_cast<char*>(line.data()), line.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(header), fds, sizeof fds);
  ssize_t sent;
  do {
    sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  ::close(cwd);
  Reply reply;
  Received started =
      sent == static_cast<ssize_t>(line.size()) ? Receive(socket_, &reply) : Received::kGone;
  // A command that told its end and was then killed before it left gets a
  // second "ended" from the server, ahead of the next "started".
  while (started == Received::kReply && reply.kind == 2) started = Receive(socket_, &reply);
  if (started != Received::kReply || reply.kind != 1) {
    // Nothing was started: the caller runs the program itself, now and
    // from now on.
    failed_ = true;
    Stop();
    return Outcome::kNotStarted;
  }
  pid_t command = reply.value;
  Outcome outcome = Outcome::kRan;
  Received ended = Receive(socket_, &reply, deadline);
  if (ended == Received::kLate) {
    // The command leads a group of its own, with whatever it started.
    ::kill(-command, SIGKILL);
    ::kill(command, SIGKILL);
    outcome = Outcome::kTimedOut;
    ended = Receive(socket_, &reply);
  }
  if (ended != Received::kReply || reply.kind != 2) {
    // The server is gone while the command runs: it has started, so it is
    // waited for, never started a second time. How it ended is not known,
    // so it did not run to its end.
    WaitForStranger(command);
    failed_ = true;
    Stop();
    if (outcome == Outcome::kRan) outcome = Outcome::kKilled;
  } else if (outcome == Outcome::kRan && WIFSIGNALED(reply.value)) {
    outcome = Outcome::kKilled;
  }
  return outcome;
}

}  // namespace tarnove
