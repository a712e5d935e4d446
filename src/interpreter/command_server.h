// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-cmd as the door's command server: "tarnove-cmd --command-server"
// with a socket on descriptor 3 (the door's side is
// platform/command_server.h, what goes over the socket
// platform/command_server_protocol.h). Each request is one command line,
// with the directory it runs in and its standard input, output and error
// as descriptors; each is run in a process forked for it (before it
// comes), from a server that has done nothing but load the archive module
// and keep the listings of the commands before, so it runs exactly as
// "tarnove-cmd /C LINE" started afresh would.
#ifndef TARNOVE_INTERPRETER_COMMAND_SERVER_H_
#define TARNOVE_INTERPRETER_COMMAND_SERVER_H_

namespace tarnove {

// Serves requests on `socket` until the door closes its end; returns the
// exit status.
int ServeCommands(int socket);

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_COMMAND_SERVER_H_
