// The archive commands PKUNZIP and PKZIP -z, on the project's own format
// readers; PKZIP -d, the one command that needs libzip, lives apart
// (zipdel/pkzip_delete.h) so that only its module loads libzip.
#ifndef TARNOVE_ARCHIVER_ARCHIVER_H_
#define TARNOVE_ARCHIVER_ARCHIVER_H_

#include "command/command.h"

namespace tarnove {

inline constexpr char kPkzipUsage[] = "Usage: PKZIP -d ARCHIVE MEMBER | -z ARCHIVE < COMMENT\n";

int RunPkunzip(const std::vector<std::string>& args, CommandIo& io);

// PKZIP -z; any other line, -d included, gets the usage.
int RunPkzip(const std::vector<std::string>& args, CommandIo& io);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_ARCHIVER_H_
