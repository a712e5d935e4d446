// SPDX-License-Identifier: GPL-2.0-or-later
#include "external/command_lines.h"

namespace tarnove {

namespace {

// PKUNZIP for a ZIP, UNPACK for an archive of any other kind.
const std::string& ArchiveProgram(const RunState& s) {
  // The result ends in a blank for either program: TestArchiveCommand joins "-t " straight on and
  // still gives "PKUNZIP -t GAME.ZIP", while ExtractArchiveCommand adds its own blank and so gives
  // two. A route other than kArchive takes the unzip program.
  return s.archive.route == UploadRoute::kArchive ? s.settings.UnpackProgram
                                                  : s.settings.UnzipProgram;
}

}  // namespace

std::string ListDirectoryCommand(const RunState& s, const std::string& directory) {
  return "DIR " + directory + " > " + s.temporary.ListingFile;
}

std::string TestArchiveCommand(const RunState& s) {
  return ArchiveProgram(s) + "-t " + s.archive.CurrentArchive + " > " + s.temporary.TestReportFile;
}

std::string ExtractArchiveCommand(const RunState& s) {
  return ArchiveProgram(s) + " -o " + s.archive.CurrentArchive + " " + s.settings.WorkDir;
}

std::string IdentifyFilesCommand(const RunState& s, const std::string& files) {
  // Goes to UnpackProgram whatever archive.route says. ">" replaces ListingFile, which
  // ListDirectoryCommand writes too, so one listing has to be read before the other command runs.
  return s.settings.UnpackProgram + "-i " + files + " > " + s.temporary.ListingFile;
}

std::string ExtractNestedArchivesCommand(const RunState& s) {
  return s.settings.UnzipProgram + " -o " + s.settings.WorkDir + "\\*.zip" + " " +
         s.settings.WorkDir;
}

std::string CopyToWorkDirCommand(const RunState& s) {
  // The closing backslash makes the target a directory, so the copy keeps its own name.
  return "copy " + s.archive.CurrentArchive + " " + s.settings.WorkDir + "\\";
}

std::string ScanCommand(const RunState& s) {
  return s.settings.ScanProgram + " " + s.settings.WorkDir + "\\ > " + s.temporary.ScanReportFile;
}

std::string ScannerCheckCommand(const RunState& s) {
  // Shares ScanReportFile with ScanCommand; the later run replaces the earlier report.
  return s.settings.ScanProgram + "--check > " + s.temporary.ScanReportFile;
}

std::string DeleteMemberCommand(const RunState& s, const std::string& member) {
  // ZipProgram, unlike the other programs, ends in no blank, so the one before -d is needed.
  return s.settings.ZipProgram + " -d " + s.archive.CurrentArchive + " " + member;
}

std::string ListArchiveCommand(const RunState& s) {
  return ArchiveProgram(s) + "-v " + s.archive.CurrentArchive + " > " + s.temporary.DateListFile;
}

std::string ReplaceCommentCommand(const RunState& s) {
  return s.settings.ZipProgram + " -z " + s.archive.CurrentArchive + " < " + s.settings.CommentFile;
}

std::string QuarantineCopyCommand(const RunState& s, const std::string& target_name) {
  // No separator is added: QuarantineDir must end in a backslash, as in "C:\HOLD\".
  return "copy " + s.archive.CurrentArchive + " " + s.settings.QuarantineDir + target_name;
}

}  // namespace tarnove
