// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process_control.h"
#include "platform/screen.h"
#include "text/text.h"

namespace tarnove {

// Words errno values as DOS-style messages and ends the process when the door cannot go on. The
// two functions do not call each other: Fatal shows the message it is handed, whether or not
// DosErrorMessage made it.
std::string DosErrorMessage(int error, bool on_directory) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return on_directory ? "Path not found" : "File not found";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
    case ELOOP:
      return "Path/File access error";
    case ENOMEM:
    case E2BIG:
      return "Out of memory";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    case EIO:
      return "Device I/O error";
    case EBADF:
    case ENAMETOOLONG:
    case EINVAL:
      return "Bad file name or number";
    default:
      return "Illegal function call";
  }
}

void Fatal(Screen& screen, ProcessControl& process, std::string_view message,
           std::string_view detail) {
  if (!detail.empty()) {
    // Escaped before the newline is added, so that a control byte in a file name cannot break the
    // line, while the final newline stays real.
    std::string line = "tarnove: " + EscapeControlBytes(detail) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  screen.WriteLine(message);
  screen.WriteLine("Hit any key to return to system");
  // Must come before Exit, which never returns to give the screen back.
  screen.Restore();
  process.Exit(1);
  std::abort();  // Exit does not return; this tells the compiler so
}

}  // namespace tarnove
