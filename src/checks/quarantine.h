// SPDX-License-Identifier: GPL-2.0-or-later
// Moving a failed archive to the quarantine directory.
#ifndef TARNOVE_CHECKS_QUARANTINE_H_
#define TARNOVE_CHECKS_QUARANTINE_H_

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "state/run_state.h"

namespace tarnove {

// How many names NAME.EXT, NAME~1.EXT, ... are tried for a copy.
constexpr int kMaxQuarantineAliases = 10000;

// What a copy's record adds to the copy's name.
constexpr char kRecordExtension[] = ".txt";

// Unless NoMove: copies CurrentArchive into QuarantineDir under a
// temporary name of its own (the COPY command line names it), verifies the
// copy byte for byte, puts it in place under the first free name of
// QuarantineCandidate (ClaimQuarantineName: nothing there is ever
// replaced), puts its record beside it (WriteQuarantineRecord: the failed
// `check`, such as kVirusCheck, and one of `reasons` for each report line
// that failed it), shows the move in red and only then deletes the
// archive. A copy that does not arrive, finds no name or gets no record is
// deleted and the archive stays, with a red line and a log line. Nothing
// is copied or deleted unless the archive is still the file its checks
// began with (StillTheUpload): else WarnUploadChanged, and a copy already
// made goes again, with its record.
void QuarantineArchive(RunState& s, const std::string& check,
                       const std::vector<std::string>& reasons);

// Candidate `number` of a copy's name: 0 the upload's own name, then
// NAME~1.EXT, NAME~2.EXT, ..., the name cut so that it keeps 8 characters.
std::string QuarantineCandidate(const std::string& upload, int number);

// Renames the verified copy `copy` (a file in `quarantine_dir`) to the
// first candidate name for `upload` that neither a file nor a record
// (name + kRecordExtension) holds, atomically: two runs, or two boards,
// claiming one name at the same moment get one each. Returns the name, or
// "" when none could be had (the copy then stays where it was).
std::string ClaimQuarantineName(FileSystem& files, const std::string& quarantine_dir,
                                const std::string& copy, const std::string& upload);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_QUARANTINE_H_
