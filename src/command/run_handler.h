// SPDX-License-Identifier: GPL-2.0-or-later
// How a built-in command is run on the process's standard descriptors, the
// same way in tarnove-cmd and in an archive module.
#ifndef TARNOVE_COMMAND_RUN_HANDLER_H_
#define TARNOVE_COMMAND_RUN_HANDLER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"

namespace tarnove {

// Runs one command with `args` on descriptors 0 and 1 as they are, standard
// error for messages, and `listings` (or, in an archive module, `to_host`)
// for its DOS paths; returns its status, or kOutputNotWrittenStatus
// (util/output_status.h) when its output could not be written whole.
int RunHandler(CommandHandler handler, const std::vector<std::string>& args,
               ListingCache* listings = nullptr,
               std::function<std::string(std::string_view)> to_host = {});

}  // namespace tarnove

#endif  // TARNOVE_COMMAND_RUN_HANDLER_H_
