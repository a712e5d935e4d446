// SPDX-License-Identifier: GPL-2.0-or-later
// UNPACK: PKUNZIP's -t, -v and -o for every archive kind the format readers
// know (formats/identify.h), each told by its content, never by its name,
// and -i, which names the kind of each file. A ZIP is handed to PKUNZIP's
// own code, so UNPACK reads whatever PKUNZIP reads, and reports it in
// PKUNZIP's own lines.
#ifndef TARNOVE_ARCHIVER_UNPACK_H_
#define TARNOVE_ARCHIVER_UNPACK_H_

#include <ostream>
#include <string>
#include <vector>

#include "archiver/commands.h"
#include "command/command.h"

namespace tarnove {

inline constexpr char kUnpackUsage[] =
    "Usage: UNPACK -t ARCHIVE | -v ARCHIVE | -o ARCHIVE DIRECTORY | -i FILES\n";

int RunUnpack(const std::vector<std::string>& args, CommandIo& io);

// UNPACK -t: "UNPACK  Tarnove archive test", "Searching KIND: NAME", then
// for each member "Testing: " + name padded to 12 + " OK", or " FAILED"
// and "UNPACK: Warning! " + name + " " + reason right after it. An archive
// that cannot be read at all (no archive, a kind no reader takes, a
// multi-volume part, damaged headers, more declared than the unpack limit,
// no members) gives one line "UNPACK: Warning! " + NAME + " " + reason. A
// reason for what cannot be read names the format. Returns 0 when every
// member passed.
int UnpackTest(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out);

// UNPACK -v: PKUNZIP -v's listing ("Searching KIND: NAME" in place of
// "Searching ZIP: NAME"), the method as the format names it, a CRC-16 in
// the CRC column as 8 hex digits, "--------" where the format keeps none;
// a size the archive does not declare shows as 0, so the date check passes
// over that line. Where the format keeps no packed size per member (7z,
// CAB, the streams), the archive's size is shown shared out over the
// members by their sizes.
int UnpackList(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out);

// UNPACK -o ARCHIVE DIRECTORY is PKUNZIP -o's extraction (ExtractArchives,
// archiver/extract.h), its warning lines starting "UNPACK: ".
//
// UNPACK -i FILES (a DOS path, its name possibly a wildcard): the report
// of util/identify_report.h, one line per regular file that matches, in
// the order of the directory's DOS view, with its kind ("ZIP", "ARJ", "7z",
// "ACE"...), kNoArchiveKind, or kUnreadableKind and why; then the end
// line. Returns 0 when every file could be read.
int UnpackIdentify(const std::string& dos_files, const ArchiverOptions& options, std::ostream& out);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_UNPACK_H_
