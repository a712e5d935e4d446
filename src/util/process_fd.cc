// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/process_fd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "util/clock.h"

namespace tarnove {

// Calls the pidfd system calls by number and waits with poll(), which finds such a descriptor
// readable once its process has ended.
UniqueFd OpenProcessFd(pid_t pid) {
  // A pidfd is close-on-exec from the start.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int SignalProcessFd(int process_fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, process_fd, signal, nullptr, 0));
}

bool WaitForProcessFd(int process_fd, int64_t deadline) {
  for (;;) {
    // Worked out anew each round, so an interrupted wait does not start over in full.
    int timeout = PollTimeout(deadline);
    pollfd ended{process_fd, POLLIN, 0};
    int ready = ::poll(&ended, 1, timeout);
    if (ready > 0) return (ended.revents & POLLIN) != 0;
    if (ready < 0 && errno != EINTR) return false;
    // A longer timeout that ran out goes round again, and the wait ends only when PollTimeout
    // gives 0.
    if (ready == 0 && timeout == 0) return false;
  }
}

}  // namespace tarnove
