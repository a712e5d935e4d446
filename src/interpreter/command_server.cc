#include "interpreter/command_server.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dospath/listing_cache.h"
#include "interpreter/archive_module.h"
#include "interpreter/interpreter.h"
#include "interpreter/listing_handover.h"

namespace tarnove {
namespace {

struct Reply {
  int32_t kind;  // 1: started (value: process id), 2: ended (value: wait status)
  int32_t value;
};

bool Send(int socket, Reply reply) {
  for (;;) {
    ssize_t n = ::send(socket, &reply, sizeof reply, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof reply)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The command's own process: its descriptors and directory, then the line
// as tarnove-cmd /C would run it, through the listings the server holds.
// Never returns.
[[noreturn]] void RunRequest(int socket, const int fds[4], const std::string& line,
                             ListingCache* listings, ListingHandover* handover) {
  ::close(socket);
  bool ok = ::fchdir(fds[0]) == 0;
  for (int i = 0; i < 3 && ok; ++i) ok = ::dup2(fds[1 + i], i) == i;
  for (int i = 0; i < 4; ++i) {
    if (fds[i] > 2) ::close(fds[i]);
  }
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
    handover->Leave(*listings);
  } catch (...) {  // out of memory: the next command lists afresh
  }
  ::_exit(status);
}

}  // namespace

int ServeCommands(int socket) {
  // Loaded once here, the module is in every command's process already.
  PreloadArchiveModule();
  // A command inherits what earlier ones listed; each listing is checked
  // against its directory before use, as in one process.
  ListingCache listings;
  ListingHandover handover;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    int fds[4];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? 0 : 1;  // the door has gone
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    bool complete = header != nullptr && header->cmsg_level == SOL_SOCKET &&
                    header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof fds) &&
                    (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (!complete) {
      // Whatever descriptors came are dropped; no command is started.
      if (header != nullptr && header->cmsg_type == SCM_RIGHTS) {
        size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        std::vector<int> got(count);
        std::memcpy(got.data(), CMSG_DATA(header), count * sizeof(int));
        for (int fd : got) ::close(fd);
      }
      return 1;
    }
    std::memcpy(fds, CMSG_DATA(header), sizeof fds);
    std::string line(buffer.data(), static_cast<size_t>(n));
    pid_t pid = ::fork();
    if (pid == 0) RunRequest(socket, fds, line, &listings, &handover);
    for (int fd : fds) ::close(fd);
    if (pid < 0) return 1;  // the door starts this command, and the rest, itself
    int status = 0;
    if (!Send(socket, {1, pid})) {
      ::waitpid(pid, &status, 0);
      return 1;
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!Send(socket, {2, status})) return 1;
    // While the door reads the command's report.
    handover.TakeInto(&listings);
  }
}

}  // namespace tarnove
