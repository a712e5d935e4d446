// SPDX-License-Identifier: GPL-2.0-or-later
// How the door starts every process that runs a command, itself or through
// the command server.
#ifndef TARNOVE_PLATFORM_COMMAND_SPAWN_H_
#define TARNOVE_PLATFORM_COMMAND_SPAWN_H_

#include <spawn.h>

namespace tarnove {

// posix_spawn attributes for a command's process. It runs to its end
// whatever asks the door to stop, even a signal sent to the door's whole
// process group (SIGTERM and SIGINT blocked): a rewrite cut short would
// leave an archive's temporary file behind, and the door stops once it has
// ended. It leads a group of its own, so that its time bound stops
// whatever it started.
class CommandSpawnAttributes {
 public:
  CommandSpawnAttributes();
  ~CommandSpawnAttributes();
  CommandSpawnAttributes(const CommandSpawnAttributes&) = delete;
  CommandSpawnAttributes& operator=(const CommandSpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_COMMAND_SPAWN_H_
