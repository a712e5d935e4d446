// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/command_spawn.h"

#include <csignal>

namespace tarnove {

// Sets attributes that take effect through their flags: without the two flags, posix_spawn would
// ignore the mask and group set here. The object owns them, so it must outlive every use of get().
CommandSpawnAttributes::CommandSpawnAttributes() {
  posix_spawnattr_init(&attributes_);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  posix_spawnattr_setsigmask(&attributes_, &stop_signals);
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own process ID its group ID.
  posix_spawnattr_setpgroup(&attributes_, 0);
}

CommandSpawnAttributes::~CommandSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

}  // namespace tarnove
