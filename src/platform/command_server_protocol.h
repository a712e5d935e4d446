// SPDX-License-Identifier: GPL-2.0-or-later
// How the door talks to its command server, a tarnove-cmd that runs the
// door's command lines (the door's side is command_server.h, the server's
// interpreter/command_server.h). The door starts
// "tarnove-cmd --command-server" with its end of a SOCK_SEQPACKET pair on
// descriptor 3; every message is one record, and the descriptors go with
// util/fd_passing.h on both sides.
//
//   door, per command line:  the line (1 to kCommandServerMaxLine bytes),
//                            carrying kCommandServerFds descriptors: the
//                            directory it runs in (O_PATH), then its
//                            standard input, output and error
//   server, once a process   CommandServerReply{kStarted, its process id};
//   of its own has the line: the process leads a group of its own
//   server, once it ended:   CommandServerReply{kEnded, its process id,
//                            its wait status}
//
// A command killed after it told its end gets a second kEnded, which may
// come after the next line's kStarted (the next line's process is forked
// while a command runs); the door takes only the kEnded of the process
// its kStarted named. A line that comes without its
// descriptors, or too long, is never started: the server ends. The server
// ends when the door closes its end; a door that loses the server runs
// each line itself from then on.
#ifndef TARNOVE_PLATFORM_COMMAND_SERVER_PROTOCOL_H_
#define TARNOVE_PLATFORM_COMMAND_SERVER_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

namespace tarnove {

inline constexpr char kCommandServerSwitch[] = "--command-server";
inline constexpr int kCommandServerFd = 3;
inline constexpr size_t kCommandServerFds = 4;
inline constexpr size_t kCommandServerMaxLine = 64 * 1024;

struct CommandServerReply {
  enum Kind : int32_t { kStarted = 1, kEnded = 2 };
  int32_t kind;
  int32_t pid;     // the process that took the line
  int32_t status;  // kEnded: its wait status
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_COMMAND_SERVER_PROTOCOL_H_
