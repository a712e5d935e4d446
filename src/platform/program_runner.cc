// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dospath/dos_path.h"
#include "platform/command_spawn.h"
#include "util/clock.h"
#include "util/environment.h"
#include "util/process_fd.h"
#include "util/program_dir.h"

namespace tarnove {

namespace {

// Waits for `pid` until `deadline` (NowMilliseconds()). True once it has
// ended and been reaped (its wait status in *ended); false at the
// deadline, with it still running.
bool WaitUntil(pid_t pid, int64_t deadline, int* ended) {
  UniqueFd process = OpenProcessFd(pid);
  for (;;) {
    int status;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) *ended = status;
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (PollTimeout(deadline) == 0) return false;
    if (process.valid()) {
      WaitForProcessFd(process.get(), deadline);
    } else {
      // Kernels before 5.3 have no pidfd: look again shortly.
      timespec pause = {0, 2000000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

std::optional<int> ParseCommandTimeout(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 86400) return std::nullopt;
  return value;
}

HostProgramRunner::HostProgramRunner()
    : interpreter_beside_self_(ProgramDirectory().value_or(".") + "/tarnove-cmd"),
      time_bound_seconds_(kDefaultCommandTimeout) {
  const HostEnvironment environment;
  server_allowed_ = environment.Get("TARNOVE_COMMAND_SERVER") != "0";
  const std::string text = environment.Get("TARNOVE_COMMAND_TIMEOUT");
  if (text.empty()) return;
  if (std::optional<int> seconds = ParseCommandTimeout(text)) {
    time_bound_seconds_ = *seconds;
  } else {
    std::fprintf(stderr,
                 "TARNOVE_COMMAND_TIMEOUT=%s is not a number of seconds from 1 to 86400; "
                 "%d is used\n",
                 text.c_str(), kDefaultCommandTimeout);
  }
}

bool HostProgramRunner::IsOwnInterpreter(const std::string& host_program) {
  if (host_program == interpreter_beside_self_) return true;
  struct stat named, own;
  return ::stat(host_program.c_str(), &named) == 0 &&
         ::stat(interpreter_beside_self_.c_str(), &own) == 0 && named.st_dev == own.st_dev &&
         named.st_ino == own.st_ino;
}

bool HostProgramRunner::ServesOwnInterpreter(const std::string& program) {
  if (!server_allowed_) return false;
  return program == "\\COMMAND.COM" ||
         IsOwnInterpreter(ToHostPath(program, DriveLookupFromProcessEnvironment()));
}

int HostProgramRunner::Run(const std::string& program, const std::vector<std::string>& args,
                           int* exit_status) {
  *exit_status = 0;
  std::string host_program = program == "\\COMMAND.COM"
                                 ? interpreter_beside_self_
                                 : ToHostPath(program, DriveLookupFromProcessEnvironment());
  if ((output_discarded_ || errors_discarded_) && !null_.valid()) {
    null_ = OpenFile("/dev/null", O_WRONLY);
    if (!null_.valid()) return errno;
  }
  const int out = output_discarded_   ? null_.get()
                  : output_to_stderr_ ? STDERR_FILENO
                                      : STDOUT_FILENO;
  const int err = errors_discarded_ ? null_.get() : STDERR_FILENO;
  if (server_allowed_ && args.size() == 2 && args[0] == "/C" && IsOwnInterpreter(host_program)) {
    if (!server_) server_ = std::make_unique<CommandServer>(interpreter_beside_self_);
    CommandServer::Outcome outcome = server_->Run(args[1], STDIN_FILENO, out, err,
                                                  int64_t{time_bound_seconds_} * 1000, exit_status);
    if (outcome == CommandServer::Outcome::kTimedOut) return ETIMEDOUT;
    if (outcome == CommandServer::Outcome::kKilled) return kCommandKilled;
    if (outcome == CommandServer::Outcome::kRan) return 0;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(host_program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != STDOUT_FILENO) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err != STDERR_FILENO) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  CommandSpawnAttributes attributes;
  pid_t pid;
  int64_t deadline = NowMilliseconds() + int64_t{time_bound_seconds_} * 1000;
  int error =
      posix_spawn(&pid, host_program.c_str(), &actions, attributes.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return error;
  int ended = 0;
  if (WaitUntil(pid, deadline, &ended)) {
    if (WIFSIGNALED(ended)) return kCommandKilled;
    *exit_status = WIFEXITED(ended) ? WEXITSTATUS(ended) : 0;
    return 0;
  }
  ::kill(-pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ETIMEDOUT;
}

}  // namespace tarnove
