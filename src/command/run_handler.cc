// SPDX-License-Identifier: GPL-2.0-or-later
#include "command/run_handler.h"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <utility>

#include "command/fd_stream.h"
#include "util/output_status.h"

namespace tarnove {

namespace {

// Ties standard error to `out` for as long as it lives: whatever the command
// has written comes before a message on the screen. Untied before `out` goes,
// also when the command throws, so that a message then never flushes a
// stream that is gone.
class TieStandardError {
 public:
  explicit TieStandardError(std::ostream& out) : previous_(std::cerr.tie(&out)) {}
  ~TieStandardError() { std::cerr.tie(previous_); }
  TieStandardError(const TieStandardError&) = delete;
  TieStandardError& operator=(const TieStandardError&) = delete;

 private:
  std::ostream* previous_;
};

}  // namespace

int RunHandler(CommandHandler handler, const std::vector<std::string>& args, ListingCache* listings,
               std::function<std::string(std::string_view)> to_host) {
  FdOutputStream out(STDOUT_FILENO);
  int status;
  {
    TieStandardError tie(out);
    CommandIo io{out, std::cerr, STDIN_FILENO, listings, std::move(to_host)};
    status = handler(args, io);
    out.flush();
  }
  if (out.error() != 0) {
    std::cerr << "tarnove-cmd: cannot write standard output: " << std::strerror(out.error())
              << "\n";
    // Whatever the command found, its report is cut short.
    status = kOutputNotWrittenStatus;
  }
  return status;
}

}  // namespace tarnove
