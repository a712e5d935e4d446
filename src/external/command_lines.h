// SPDX-License-Identifier: GPL-2.0-or-later
// Every command line the door runs, built in one place by plain
// concatenation, blanks exactly as the outside programs expect them.
#ifndef TARNOVE_EXTERNAL_COMMAND_LINES_H_
#define TARNOVE_EXTERNAL_COMMAND_LINES_H_

#include <string>

#include "state/run_state.h"

namespace tarnove {

// "DIR " + directory + " > " + ListingFile; an empty directory lists the
// current one.
std::string ListDirectoryCommand(const RunState& s, const std::string& directory);
// The archive commands below name PKUNZIP for a ZIP and UNPACK for an
// archive of another kind (archive.route), with the same switches.
//
// "PKUNZIP -t " + CurrentArchive + " > " + TestReportFile
std::string TestArchiveCommand(const RunState& s);
// "PKUNZIP  -o " + CurrentArchive + " TARNOVE"
std::string ExtractArchiveCommand(const RunState& s);
// "UNPACK -i " + files + " > " + ListingFile: the kind of every file that
// `files` (a DOS path, its name possibly a wildcard) names
std::string IdentifyFilesCommand(const RunState& s, const std::string& files);
// "PKUNZIP  -o TARNOVE\*.zip TARNOVE"
std::string ExtractNestedArchivesCommand(const RunState& s);
// "copy " + CurrentArchive + " TARNOVE\": a file that is no archive goes
// into the work directory whole, for the scanner
std::string CopyToWorkDirCommand(const RunState& s);
// "SCAN  TARNOVE\ > " + ScanReportFile
std::string ScanCommand(const RunState& s);
// "SCAN --check > " + ScanReportFile: the scanner's own test, before any
// upload is tested
std::string ScannerCheckCommand(const RunState& s);
// "PKZIP -d " + CurrentArchive + " " + member
std::string DeleteMemberCommand(const RunState& s, const std::string& member);
// "PKUNZIP -v " + CurrentArchive + " > " + DateListFile
std::string ListArchiveCommand(const RunState& s);
// "PKZIP -z " + CurrentArchive + " < " + CommentFile
std::string ReplaceCommentCommand(const RunState& s);
// "copy " + CurrentArchive + " " + QuarantineDir + target_name; the target
// is the archive's own name unless the quarantine already holds one.
std::string QuarantineCopyCommand(const RunState& s, const std::string& target_name);

}  // namespace tarnove

#endif  // TARNOVE_EXTERNAL_COMMAND_LINES_H_
