// SPDX-License-Identifier: GPL-2.0-or-later
// The archive modules' guard around a command: nothing is thrown out of a
// module, and a test that stopped leaves a warning in its report.
#ifndef TARNOVE_ARCHIVER_ARCHIVE_GUARD_H_
#define TARNOVE_ARCHIVER_ARCHIVE_GUARD_H_

#include "archiver/archive_module.h"
#include "command/command.h"

namespace tarnove {

// Runs `handler` on the `argc` words of `argv` with the standard
// descriptors, as RunHandler does, its DOS paths resolved through `paths`
// when given. An exception ends it with status 1, a message on standard
// error, and for PKUNZIP -t and UNPACK -t a warning line for the archive on standard
// output.
int RunGuarded(CommandHandler handler, const char* word, int argc, const char* const* argv,
               const tarnove_host_paths_v1* paths);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_ARCHIVE_GUARD_H_
