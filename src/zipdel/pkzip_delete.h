// SPDX-License-Identifier: GPL-2.0-or-later
// PKZIP -d, the one archive command that needs libzip (which copies the
// members it keeps raw, whatever their method): it lives in
// tarnove-zipdel.so alone, so that no other command loads libzip and its
// libcrypto.
#ifndef TARNOVE_ZIPDEL_PKZIP_DELETE_H_
#define TARNOVE_ZIPDEL_PKZIP_DELETE_H_

#include <ostream>
#include <string>
#include <vector>

#include "archiver/commands.h"
#include "command/command.h"

namespace tarnove {

// Deletes the members of archive `dos_name` whose display name is
// `member`.
int DeleteMembers(const std::string& dos_name, const std::string& member,
                  const ArchiverOptions& options, std::ostream& out);

// PKZIP -d ARCHIVE MEMBER; any other line gets the usage.
int RunPkzipDelete(const std::vector<std::string>& args, CommandIo& io);

}  // namespace tarnove

#endif  // TARNOVE_ZIPDEL_PKZIP_DELETE_H_
