// SPDX-License-Identifier: GPL-2.0-or-later
// The interpreter's own commands DIR and COPY.
#ifndef TARNOVE_BUILTINS_BUILTINS_H_
#define TARNOVE_BUILTINS_BUILTINS_H_

#include "command/command.h"

namespace tarnove {

int RunDir(const std::vector<std::string>& args, CommandIo& io);
int RunCopy(const std::vector<std::string>& args, CommandIo& io);

}  // namespace tarnove

#endif  // TARNOVE_BUILTINS_BUILTINS_H_
