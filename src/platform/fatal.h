// SPDX-License-Identifier: GPL-2.0-or-later
// The one way a failing platform operation ends the door.
#ifndef TARNOVE_PLATFORM_FATAL_H_
#define TARNOVE_PLATFORM_FATAL_H_

#include <string>
#include <string_view>

namespace tarnove {

class ProcessControl;
class Screen;

// What the door's operating system would have said for errno `error`:
// "File not found", "Path not found", "Path/File access error", ...
// `on_directory` picks "Path not found" for a missing directory.
std::string DosErrorMessage(int error, bool on_directory);

// Shows `message` and "Hit any key to return to system" on the local screen
// (the detail, naming the host file and reason, goes to standard error),
// gives the screen back (Screen::Restore) and ends the process with status
// 1, without waiting for a key and without cleaning up.
[[noreturn]] void Fatal(Screen& screen, ProcessControl& process, std::string_view message,
                        std::string_view detail);

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_FATAL_H_
