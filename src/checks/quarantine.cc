#include "checks/quarantine.h"

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/file_system.h"
#include "run/door_files.h"

namespace tarnove {

namespace {

// The interpreter gives back no outcome of the copy, so the quarantine
// directory is looked at: the upload is deleted only once a copy of its
// size lies there, and never when the "copy" is the upload itself.
bool CopyArrived(RunState& s) {
  FileSystem& files = s.platform.files;
  const std::string copy = s.QuarantineDir + s.CurrentArchive;
  std::optional<uint64_t> archive_size = files.FileSize(s.CurrentArchive);
  std::optional<uint64_t> copy_size = files.FileSize(copy);
  return archive_size && copy_size && *archive_size == *copy_size &&
         !files.SameFile(s.CurrentArchive, copy);
}

}  // namespace

void QuarantineArchive(RunState& s) {
  if (s.NoMove) return;
  s.ScratchLine = QuarantineCopyCommand(s);
  RunCommand(s, s.ScratchLine);
  if (CopyArrived(s)) {
    s.ScratchLine = "File Has been moved for Sysop Examination!!";
    ShowLine(s, LineColour::Red, 1);
    DeleteFile(s, s.CurrentArchive);
    return;
  }
  s.ScratchLine = "Quarantine failed, file left in place!";
  ShowLine(s, LineColour::Red, 1);
  s.ScratchLine = s.CurrentArchive + " could not be quarantined!";
  LogLine(s);
}

}  // namespace tarnove
