// SPDX-License-Identifier: GPL-2.0-or-later
// Running an outside program and waiting for it.
#ifndef TARNOVE_PLATFORM_PROGRAM_RUNNER_H_
#define TARNOVE_PLATFORM_PROGRAM_RUNNER_H_

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_server.h"
#include "util/fd.h"

namespace tarnove {

// What Run returns for a command that a signal ended before it finished.
constexpr int kCommandKilled = ECANCELED;

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs `program` with `args` and waits for it to end. Returns 0 once it
  // has run, with its exit status (0 to 255) in *exit_status; ETIMEDOUT
  // when it ran past its time bound and was stopped, kCommandKilled when a
  // signal ended it (its output files may be cut short), or the errno of
  // why it could not be started.
  virtual int Run(const std::string& program, const std::vector<std::string>& args,
                  int* exit_status) = 0;
};

// Runs programs directly (no shell). `program` is a DOS path, resolved like
// every other; "\COMMAND.COM" means the tarnove-cmd beside the running
// executable. The child inherits standard input and error; its standard
// output is the door's, or the door's standard error when the caller owns
// standard output. "/C LINE" for the tarnove-cmd beside the running
// executable (by default, or when `program` names that same file) goes to
// a command server started on first use (command_server.h), unless the
// environment entry TARNOVE_COMMAND_SERVER is "0"; the program is started
// directly whenever the server cannot be had.
// Each command, served or started, runs in a process group of its own,
// and the whole group is killed when it has not ended within the time
// bound: TARNOVE_COMMAND_TIMEOUT seconds (default 600), so that a command
// that hangs cannot hold up the checks of the uploads after it.
class HostProgramRunner : public ProgramRunner {
 public:
  HostProgramRunner();
  int Run(const std::string& program, const std::vector<std::string>& args,
          int* exit_status) override;
  void set_output_to_stderr(bool on) { output_to_stderr_ = on; }
  // The commands' standard output (their chatter: "Searching ZIP", "1
  // file(s) copied") goes nowhere, for a program whose standard output
  // and error carry its verdicts only.
  void set_output_discarded(bool on) { output_discarded_ = on; }
  // The commands' standard error goes nowhere too, for a command whose
  // failures its own report says.
  void set_errors_discarded(bool on) { errors_discarded_ = on; }
  int time_bound_seconds() const { return time_bound_seconds_; }
  // True when Run would hand "/C LINE" for `program` to the command server:
  // it is the tarnove-cmd beside the running executable, and
  // TARNOVE_COMMAND_SERVER is not "0". A program that runs the same lines
  // in processes of its own (tarnove-test) asks this first.
  bool ServesOwnInterpreter(const std::string& program);

 private:
  bool IsOwnInterpreter(const std::string& host_program);

  std::string interpreter_beside_self_;
  bool output_to_stderr_ = false;
  bool output_discarded_ = false;
  bool errors_discarded_ = false;
  UniqueFd null_;  // /dev/null, opened on first need
  int time_bound_seconds_;
  bool server_allowed_ = true;
  std::unique_ptr<CommandServer> server_;
};

inline constexpr int kDefaultCommandTimeout = 600;

// The time bound a TARNOVE_COMMAND_TIMEOUT value gives: whole seconds from
// 1 to 86400; nullopt for anything else.
std::optional<int> ParseCommandTimeout(std::string_view text);

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_PROGRAM_RUNNER_H_
