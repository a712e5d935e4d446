// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-cmd /C LINE, or the door's command server (command_server.h).
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "interpreter/command_server.h"
#include "interpreter/interpreter.h"
#include "platform/command_server_protocol.h"

// Chooses the mode: the server switch as the sole argument serves commands on kCommandServerFd,
// and anything else is run as one command by RunInterpreter, where an escaping exception becomes a
// message and status 1.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], tarnove::kCommandServerSwitch) == 0) {
    return tarnove::ServeCommands(tarnove::kCommandServerFd);
  }
  try {
    return tarnove::RunInterpreter(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "tarnove-cmd: " << e.what() << "\n";
    return 1;
  }
}
