// SPDX-License-Identifier: GPL-2.0-or-later
// A command server for the door's side alone: it writes each line it is
// given to that line's standard output and tells the door it started and
// ended. "TWICE" is told to have ended twice, as the real server does when
// a command that had told its end is killed before it leaves; "LATE" too,
// but its second end is told after the next line has started, as when
// that line's process was forked ahead; at "VANISH" the server ends once
// it has told the start, as if killed mid-command. Each line is told to
// run in a process of its own number, above any number Linux gives.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/command_server_protocol.h"
#include "util/fd.h"
#include "util/fd_passing.h"
#include "util/file_io.h"

namespace {

using tarnove::CommandServerReply;

void Send(CommandServerReply reply) {
  ::send(tarnove::kCommandServerFd, &reply, sizeof reply, MSG_NOSIGNAL);
}

}  // namespace

int main() {
  // Above PID_MAX_LIMIT: a signal sent to it reaches no process.
  int32_t pid = 1 << 23;
  int32_t late = 0;
  for (;;) {
    char text[4096];
    std::vector<tarnove::UniqueFd> fds;
    bool truncated = false;
    ssize_t n = tarnove::ReceiveWithFds(tarnove::kCommandServerFd, text, sizeof text,
                                        tarnove::kCommandServerFds, &fds, &truncated);
    if (n <= 0) return 0;
    if (truncated || fds.size() != tarnove::kCommandServerFds) return 1;
    const std::string line(text, static_cast<size_t>(n));
    if (!tarnove::WriteAll(fds[2].get(), line + "\n")) return 1;
    fds.clear();
    if (line == "VANISH") {
      // The door waits for this process, which it believes the command's.
      Send({CommandServerReply::kStarted, ::getpid(), 0});
      return 0;
    }
    ++pid;
    Send({CommandServerReply::kStarted, pid, 0});
    // Ended by SIGKILL, as the server reports a command killed late.
    if (late != 0) Send({CommandServerReply::kEnded, late, SIGKILL});
    late = line == "LATE" ? pid : 0;
    Send({CommandServerReply::kEnded, pid, 0});
    if (line == "TWICE") Send({CommandServerReply::kEnded, pid, 0});
  }
}
