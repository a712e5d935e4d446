// SPDX-License-Identifier: GPL-2.0-or-later
// The contract between the interpreter and its built-in commands.
#ifndef TARNOVE_COMMAND_COMMAND_H_
#define TARNOVE_COMMAND_COMMAND_H_

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnove {

class ListingCache;

// What a built-in command runs with. Standard output and standard input are
// already redirected as the command line said; `err` is always the local
// screen (standard error).
struct CommandIo {
  std::ostream& out;
  std::ostream& err;
  int in_fd;  // standard input
  // The directory listings of the command line, which its redirections
  // were resolved through, for the command's own DOS paths; null when the
  // command keeps its own.
  ListingCache* listings = nullptr;
  // For a command in an archive module, which has its own copy of the C++
  // library and so cannot take `listings`: the caller's way from a DOS
  // path to a host path, through those listings. Empty when there is none.
  std::function<std::string(std::string_view dos_path)> to_host = {};
};

// A built-in command: `args` are the words after the command word, as split
// on blanks, redirections removed. Returns the exit status: 0 on success.
using CommandHandler = int (*)(const std::vector<std::string>& args, CommandIo& io);

}  // namespace tarnove

#endif  // TARNOVE_COMMAND_COMMAND_H_
