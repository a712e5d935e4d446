// PKUNZIP and PKZIP run in tarnove-zip, the executable beside tarnove-cmd:
// libzip brings libcrypto, and loading that costs more than a whole DIR of
// a small directory, so tarnove-cmd itself never loads it.
#ifndef TARNOVE_INTERPRETER_ARCHIVE_TOOL_H_
#define TARNOVE_INTERPRETER_ARCHIVE_TOOL_H_

#include <string>
#include <vector>

#include "interpreter/command.h"

namespace tarnove {

// Replace the running tarnove-cmd by "tarnove-zip PKUNZIP ARGS..." (or
// PKZIP), keeping the redirected descriptors. They return only when
// tarnove-zip cannot be started: a message and status 1.
int ExecPkunzip(const std::vector<std::string>& args, CommandIo& io);
int ExecPkzip(const std::vector<std::string>& args, CommandIo& io);

// tarnove-zip's own run: `arguments` are the command word (PKUNZIP or
// PKZIP, any case) and its arguments. Returns the exit status; 2 for a
// missing or unknown word.
int RunArchiveTool(const std::vector<std::string>& arguments);

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_ARCHIVE_TOOL_H_
