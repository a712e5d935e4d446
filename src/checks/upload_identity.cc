// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/upload_identity.h"

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "external/run_command.h"
#include "platform/file_system.h"
#include "state/door_files.h"
#include "util/output_status.h"

namespace tarnove {

bool StillTheUpload(RunState& s) {
  const std::optional<FileStamp>& identity = s.archive.identity;
  return !identity || s.platform.files.Identity(s.archive.CurrentArchive) == identity;
}

void WarnUploadChanged(RunState& s) {
  ArchiveInHand& archive = s.archive;
  ShowLine(s, "File changed meanwhile, left alone!", LineColour::Red, 1);
  LogLine(s, archive.CurrentArchive + " changed or went away meanwhile, left alone!");
  archive.upload_changed = true;
  archive.ArchiveFailed = true;
  if (archive.failure_reason.empty()) archive.failure_reason = "it changed while it was tested";
}

bool ReplaceUpload(RunState& s, const std::string& command_line) {
  if (!StillTheUpload(s)) {
    WarnUploadChanged(s);
    return false;
  }
  RunCommand(s, command_line);
  // The archiver rewrites the archive into a new file that takes its name:
  // the run's name for it, and its identity, go with the new file. An
  // archive left as it was keeps both. A name the run did not pin (the
  // tester's copy) has nothing to move.
  if (s.archive.identity) {
    FileSystem& files = s.platform.files;
    // Names the commands cannot be told are names the door must not use
    // either: the archive fails, and the run stops after it.
    if (IsOutOfRoom(files.Repin(s.archive.CurrentArchive))) {
      NoteOutOfRoom(s, "the names of the run");
    }
    s.archive.identity = files.Identity(s.archive.CurrentArchive);
  }
  return true;
}

}  // namespace tarnove
