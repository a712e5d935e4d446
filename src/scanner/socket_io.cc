// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/socket_io.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/fd_passing.h"

namespace tarnove::scanner {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes. Returns 0,
// ETIMEDOUT, or the errno of poll. A hang-up or error counts as ready: the
// call that follows reports it.
int WaitUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out afresh on each pass, so signals do not lengthen the wait. The cast drops
    // fractions: 0.9 ms left becomes 0 and counts as timed out.
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd entry{fd, events, 0};
    // poll takes an int; the cap of 2^30 ms keeps a longer wait from overflowing it, and the loop
    // waits out the rest.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// Writable means only that the connect has ended, well or badly; SO_ERROR tells which, with 0 for
// success.
int FinishConnect(int fd, Clock::time_point deadline) {
  if (int error = WaitUntil(fd, POLLOUT, deadline)) return error;
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
  return error;
}

// Sets *socket only on success. On failure fd closes the new socket, but only after the errno to
// return has been read, so the close cannot change the result.
int ConnectTo(int family, const sockaddr* address, socklen_t size, Clock::time_point deadline,
              UniqueFd* socket, int type = SOCK_STREAM) {
  UniqueFd fd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  if (family != AF_UNIX) {
    // Requests and replies are small and each waits on the other: Nagle's
    // wait for an acknowledgement would cost a delayed ACK per request.
    int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  if (::connect(fd.get(), address, size) < 0) {
    // A connect interrupted by a signal goes on in the background, like
    // one that is in progress.
    if (errno != EINPROGRESS && errno != EINTR && errno != EAGAIN) return errno;
    if (int error = FinishConnect(fd.get(), deadline)) return error;
  }
  *socket = std::move(fd);
  return 0;
}

}  // namespace

int SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return 0;
}

int ConnectUnix(const std::string& path, Millis timeout, UniqueFd* socket, int type) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // With >=, at least one byte of the zeroed sun_path stays as the closing NUL: where it holds 108
  // bytes, the longest path taken is 107.
  if (path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  return ConnectTo(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof(address),
                   Clock::now() + timeout, socket, type);
}

int ConnectTcp(const std::string& host, const std::string& port, Millis timeout, UniqueFd* socket,
               std::string* detail) {
  // Taken before the lookup, so time spent resolving the name comes off what is left for
  // connecting.
  Clock::time_point deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    *detail = ::gai_strerror(status);
    return EADDRNOTAVAIL;
  }
  int error = EADDRNOTAVAIL;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    error = ConnectTo(entry->ai_family, entry->ai_addr, entry->ai_addrlen, deadline, socket);
    // The addresses share one deadline, so after a timeout the next would have no time either.
    // Other errors move on to the next address; if none connects, the last error is returned.
    if (error == 0 || error == ETIMEDOUT) break;
  }
  ::freeaddrinfo(found);
  return error;
}

int SendAll(int socket, std::string_view data, Millis timeout) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE here instead of a SIGPIPE, which by default ends
    // the process. send may take only part of the data.
    ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // Each wait gets the full timeout again, so a slow peer that keeps taking data can stretch the
    // whole call well past it.
    if (int error = WaitUntil(socket, POLLOUT, Clock::now() + timeout)) return error;
  }
  return 0;
}

int SendWithDescriptor(int socket, std::string_view data, int passed, Millis timeout) {
  // Goes round again only while nothing has been sent, so the descriptor is not passed twice. If 4
  // of 10 bytes go with it, SendAll sends the other 6.
  for (;;) {
    ssize_t sent = SendWithFds(socket, data, {&passed, 1});
    if (sent >= 0) {
      // The descriptor went with the first byte; the rest is plain data.
      return SendAll(socket, data.substr(static_cast<size_t>(sent)), timeout);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (int error = WaitUntil(socket, POLLOUT, Clock::now() + timeout)) return error;
  }
}

int ReceiveUntilNul(int socket, std::string* text, Millis timeout, size_t max_size) {
  // One deadline for the whole reply, unlike SendAll: bytes trickling in do not renew it.
  Clock::time_point deadline = Clock::now() + timeout;
  text->clear();
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
    if (got > 0) {
      std::string_view chunk(buffer, static_cast<size_t>(got));
      size_t end = chunk.find('\0');
      text->append(chunk.substr(0, end));
      if (end != std::string_view::npos) return 0;
      // Tested after the search for the NUL, so a reply that ends in this chunk is accepted even
      // if it runs past max_size.
      if (text->size() > max_size) return EMSGSIZE;
      continue;
    }
    if (got == 0) return ECONNRESET;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (int error = WaitUntil(socket, POLLIN, deadline)) return error;
  }
}

int ReceiveSome(int socket, std::string* buffer, Millis timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::recv(socket, chunk, sizeof(chunk), 0);
    if (got > 0) {
      buffer->append(chunk, static_cast<size_t>(got));
      return 0;
    }
    if (got == 0) return ECONNRESET;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // recv has been tried first, so a timeout of 0 still returns bytes already waiting and gives
    // ETIMEDOUT only when there are none.
    if (int error = WaitUntil(socket, POLLIN, deadline)) return error;
  }
}

bool PeerHasSpoken(int socket) {
  pollfd entry{socket, POLLIN, 0};
  int ready;
  do {
    // poll reports hang-ups and errors even though only POLLIN is asked for, which is how a
    // departed peer counts as ready.
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace tarnove::scanner
