// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/errno_text.h"

#include <cstring>

namespace tarnove {

// Words an errno for a message, catching 0 before strerror() would describe it as success.
std::string ErrnoText(int error) {
  if (error == 0) return "unexpected end of file";
  return std::strerror(error);
}

}  // namespace tarnove
