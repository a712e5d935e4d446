// A command server for the door's side alone: it writes each line it is
// given to that line's standard output and tells the door it started and
// ended. "TWICE" is told to have ended twice, as the real server does when
// a command that had told its end is killed before it leaves; at "VANISH"
// the server ends once it has told the start, as if killed mid-command.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/command_server.h"

namespace {

struct Reply {
  int32_t kind;
  int32_t value;
};

void Send(Reply reply) { ::send(tarnove::kCommandServerFd, &reply, sizeof reply, MSG_NOSIGNAL); }

}  // namespace

int main() {
  for (;;) {
    char text[4096];
    int fds[4];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    iovec data{text, sizeof text};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(tarnove::kCommandServerFd, &message, 0);
    if (n <= 0) return 0;
    std::memcpy(fds, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fds);
    const std::string line(text, static_cast<size_t>(n));
    const std::string written = line + "\n";
    if (::write(fds[2], written.data(), written.size()) < 0) return 1;
    for (int fd : fds) ::close(fd);
    Send({1, ::getpid()});
    if (line == "VANISH") return 0;
    Send({2, 0});
    if (line == "TWICE") Send({2, 0});
  }
}
