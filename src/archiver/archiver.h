// SPDX-License-Identifier: GPL-2.0-or-later
// The archive commands PKUNZIP and PKZIP, on the project's own format
// readers and ZIP writer.
#ifndef TARNOVE_ARCHIVER_ARCHIVER_H_
#define TARNOVE_ARCHIVER_ARCHIVER_H_

#include "command/command.h"

namespace tarnove {

inline constexpr char kPkzipUsage[] = "Usage: PKZIP -d ARCHIVE MEMBER | -z ARCHIVE < COMMENT\n";

int RunPkunzip(const std::vector<std::string>& args, CommandIo& io);

// PKZIP -z and -d; any other line gets the usage.
int RunPkzip(const std::vector<std::string>& args, CommandIo& io);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_ARCHIVER_H_
