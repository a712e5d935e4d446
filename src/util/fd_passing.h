// SPDX-License-Identifier: GPL-2.0-or-later
// Descriptors passed over a Unix socket (SCM_RIGHTS), in one place: what
// arrives is always owned, close-on-exec, and never more than was room for.
#ifndef TARNOVE_UTIL_FD_PASSING_H_
#define TARNOVE_UTIL_FD_PASSING_H_

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "util/fd.h"

namespace tarnove {

// The most descriptors one message carries here.
inline constexpr size_t kMaxPassedFds = 8;

// One sendmsg() of `data` (at least one byte) carrying `fds` (at most
// kMaxPassedFds) with its first byte, never raising SIGPIPE, retried on
// EINTR. The bytes sent, or -1 with errno set (EAGAIN when a non-blocking
// socket has no room, EINVAL for too many descriptors).
ssize_t SendWithFds(int socket, std::string_view data, std::span<const int> fds);

// One recvmsg() into the `size` bytes at `data`, with room for `max_fds`
// descriptors (at most kMaxPassedFds), retried on EINTR. Returns the bytes
// received (0 when the peer has closed), or -1 with errno set (EAGAIN when
// a non-blocking socket has nothing yet). *fds holds every descriptor
// that came, each close-on-exec; *truncated says that the data did not fit
// or that more than `max_fds` descriptors came (those past the room are
// gone).
ssize_t ReceiveWithFds(int socket, void* data, size_t size, size_t max_fds,
                       std::vector<UniqueFd>* fds, bool* truncated);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_FD_PASSING_H_
