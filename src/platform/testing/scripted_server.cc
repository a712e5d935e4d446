// A command server for the door's side alone: it writes each line it is
// given to that line's standard output and tells the door it started and
// ended. "TWICE" is told to have ended twice, as the real server does when
// a command that had told its end is killed before it leaves; at "VANISH"
// the server ends once it has told the start, as if killed mid-command.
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
    Send({CommandServerReply::kStarted, ::getpid()});
    if (line == "VANISH") return 0;
    Send({CommandServerReply::kEnded, 0});
    if (line == "TWICE") Send({CommandServerReply::kEnded, 0});
  }
}
