// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/fd_passing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tarnove {

// Carries bytes and descriptors together over a socket, one message per call. Both directions
// build a msghdr from one iovec and a stack buffer sized for kMaxPassedFds, then set
// msg_controllen to what the call needs. The sender only lends its descriptors and still has to
// close them, while the receiver wraps each arrival in a UniqueFd, so dropping the vector closes
// them.
ssize_t SendWithFds(int socket, std::string_view data, std::span<const int> fds) {
  if (fds.size() > kMaxPassedFds) {
    errno = EINVAL;
    return -1;
  }
  alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassedFds * sizeof(int))] = {};
  // iovec has no const form; sendmsg() only reads through the pointer.
  iovec part{const_cast<char*>(data.data()), data.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (!fds.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(fds.size_bytes());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(fds.size_bytes());
    std::memcpy(CMSG_DATA(header), fds.data(), fds.size_bytes());
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // On a stream socket this can be less than data.size(). The descriptors have then already gone,
  // so the rest must be sent without them.
  return sent;
}

ssize_t ReceiveWithFds(int socket, void* data, size_t size, size_t max_fds,
                       std::vector<UniqueFd>* fds, bool* truncated) {
  fds->clear();
  *truncated = false;
  if (max_fds > kMaxPassedFds) max_fds = kMaxPassedFds;
  alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassedFds * sizeof(int))];
  iovec part{data, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for `max_fds` and no more, so that more are refused (MSG_CTRUNC).
  message.msg_control = control;
  // With 8-byte alignment CMSG_SPACE(4) equals CMSG_SPACE(8), so room for one descriptor is room
  // for two.
  message.msg_controllen = CMSG_SPACE(max_fds * sizeof(int));
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header, which CMSG_LEN(0) takes off: two 4-byte descriptors leave 8 /
    // 4 = 2.
    size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      fds->emplace_back(fd);
    }
  }
  // The room of a control message is rounded up: one more may have come.
  *truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || fds->size() > max_fds;
  return got;
}

}  // namespace tarnove
