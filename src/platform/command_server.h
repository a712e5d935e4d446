// SPDX-License-Identifier: GPL-2.0-or-later
// The door's side of the command server: one tarnove-cmd started for the
// run ("tarnove-cmd --command-server", its end of a socket pair on
// descriptor 3) that forks a fresh process for each command line, ahead of
// the line, so a command costs no program start, no loading of the archive
// module and no fork while the door waits. Each command runs in the door's
// current directory with the door's standard descriptors as the request
// passes them, exactly as "tarnove-cmd /C LINE" would. What goes over the
// socket is command_server_protocol.h.
#ifndef TARNOVE_PLATFORM_COMMAND_SERVER_H_
#define TARNOVE_PLATFORM_COMMAND_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "util/fd.h"

namespace tarnove {

class CommandServer {
 public:
  explicit CommandServer(std::string program) : program_(std::move(program)) {}
  ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  enum class Outcome {
    kNotStarted,  // the server cannot be had (it is never tried again): start the program
    kRan,
    kTimedOut,  // it ran past `timeout_ms` and was killed
    kKilled,    // a signal ended it (out of memory, a kill from outside)
  };

  // Runs `line` as "/C line" with `in`, `out` and `err` as its standard
  // descriptors and SIGTERM and SIGINT blocked, as the door starts every
  // command, and waits for it to end, for at most `timeout_ms` milliseconds
  // when that is not negative (then it is killed). For kRan, *exit_status
  // (when given) gets the command's exit status.
  Outcome Run(const std::string& line, int in, int out, int err, int64_t timeout_ms = -1,
              int* exit_status = nullptr);

 private:
  bool Start();
  void Stop();

  std::string program_;
  UniqueFd socket_;
  pid_t pid_ = -1;
  bool failed_ = false;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_COMMAND_SERVER_H_
