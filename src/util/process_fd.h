// SPDX-License-Identifier: GPL-2.0-or-later
// Process descriptors (pidfd): a process that is not a child of ours can
// be waited for, and a signal sent through one never reaches a process
// that has taken the number since.
#ifndef TARNOVE_UTIL_PROCESS_FD_H_
#define TARNOVE_UTIL_PROCESS_FD_H_

#include <sys/types.h>

#include <cstdint>

#include "util/fd.h"

namespace tarnove {

// pidfd_open of `pid` (Debian 12's glibc has no wrapper that C++ can
// call). Invalid with errno set: ESRCH when there is no such process,
// ENOSYS on a kernel before 5.3.
UniqueFd OpenProcessFd(pid_t pid);

// pidfd_send_signal: 0, or -1 with errno set.
int SignalProcessFd(int process_fd, int signal);

// Waits until the process of `process_fd` has ended or `deadline`
// (NowMilliseconds(); negative: none) has passed, retrying on EINTR. True
// once it has ended (it may still need reaping); false at the deadline or
// when the descriptor cannot be polled.
bool WaitForProcessFd(int process_fd, int64_t deadline);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_PROCESS_FD_H_
