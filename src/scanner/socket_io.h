// SPDX-License-Identifier: GPL-2.0-or-later
// Socket calls that never wait longer than they are told: every socket here
// is non-blocking, and each call polls until it can go on or its time is up.
// Each returns 0 or an errno value: ETIMEDOUT when the time ran out,
// ECONNRESET or EPIPE when the peer went away.
#ifndef TARNOVE_SCANNER_SOCKET_IO_H_
#define TARNOVE_SCANNER_SOCKET_IO_H_

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/fd.h"

namespace tarnove::scanner {

using Millis = std::chrono::milliseconds;

// Connects a socket of `type` (SOCK_STREAM, SOCK_SEQPACKET) to the Unix
// socket at `path`.
int ConnectUnix(const std::string& path, Millis timeout, UniqueFd* socket, int type = SOCK_STREAM);

// Connects to `host`:`port` over TCP, trying each address the name has in
// turn within the one timeout. A name that does not resolve gives
// EADDRNOTAVAIL, with the resolver's reason in *detail.
int ConnectTcp(const std::string& host, const std::string& port, Millis timeout, UniqueFd* socket,
               std::string* detail);

// Sends all of `data`; `timeout` bounds each wait for room to send.
int SendAll(int socket, std::string_view data, Millis timeout);

// Sends `data` (at least one byte) in one message that carries the
// descriptor `passed` along (SCM_RIGHTS).
int SendWithDescriptor(int socket, std::string_view data, int passed, Millis timeout);

// Reads until a NUL byte and sets *text to what came before it; bytes after
// the NUL are dropped, so this suits a peer that sends one reply at a time.
// A peer that closes first gives ECONNRESET, with what did come in *text.
// More than `max_size` bytes without a NUL give EMSGSIZE.
int ReceiveUntilNul(int socket, std::string* text, Millis timeout, size_t max_size = 64 * 1024);

// Appends to *buffer what the peer has sent, waiting up to `timeout` for
// the first byte (not at all for 0). A peer that has closed gives
// ECONNRESET, with nothing appended.
int ReceiveSome(int socket, std::string* buffer, Millis timeout);

// True when the peer has sent something or hung up, without waiting.
bool PeerHasSpoken(int socket);

// Makes a descriptor non-blocking.
int SetNonBlocking(int fd);

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_SOCKET_IO_H_
