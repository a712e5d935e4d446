// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/run_driver.h"

#include <algorithm>
#include <cstdlib>

#include "caller/drop_file.h"
#include "caller/status_display.h"
#include "checks/advertisements.h"
#include "checks/comment.h"
#include "checks/date_check.h"
#include "checks/integrity.h"
#include "checks/upload_identity.h"
#include "checks/virus_scan.h"
#include "discovery/discovery.h"
#include "platform/file_system.h"
#include "platform/process_control.h"
#include "platform/screen.h"
#include "run/config.h"
#include "run/run_lock.h"
#include "run/scanner_probe.h"
#include "run/uploads_mode.h"
#include "state/door_files.h"
#include "text/text.h"
#include "util/output_status.h"

namespace tarnove {

const char kNoticeLine[] = "Testing your uploads - please stand by";
const char kNoKindsLine[] =
    "Uploads not checked: UNPACK cannot tell their kinds; they wait for the next run";

const char* NothingFoundLine(UploadsMode mode) {
  switch (mode) {
    case UploadsMode::kZip:
      break;
    case UploadsMode::kArchives:
      return "No archives found";
    case UploadsMode::kAll:
      return "No files found";
  }
  return "No ZIP files found";
}
const char kStoppedLine[] = "Test stopped: uploads left for the next test";
const char kOutOfRoomLine[] = "No space left on the board's disk: uploads not tested";

// The work directory is made whenever the host has no directory of its
// name, whatever the listing showed: a listed file such as TARNOVE.ZIP
// must not leave the checks without one.
void MakeWorkDirectory(RunState& s) {
  const std::string& work_dir = s.settings.WorkDir;
  if (!s.platform.files.IsDirectory(work_dir)) MakeDirectory(s, work_dir);
}

// A wildcard deletion that finds nothing is no error here, so an empty
// work directory needs no file made in it before it can go.
void RemoveWorkDirectory(RunState& s) {
  const std::string& work_dir = s.settings.WorkDir;
  DeleteMatching(s, work_dir + "\\*.*");
  RemoveDirectory(s, work_dir);
}

void ParseCommandTail(RunSettings& settings) {
  std::string& door_dir = settings.DoorDir;
  if (door_dir == "NOMOVE") {
    settings.NoMove = true;
    return;
  }
  for (const char* name : {"DOOR32.SYS", "DOOR.SYS"}) {
    size_t drop_file = door_dir.find(name);
    if (drop_file != std::string::npos) {
      door_dir = door_dir.substr(0, drop_file);
      settings.DropFilePath = door_dir + name;
      return;
    }
  }
  if (!door_dir.empty() && door_dir.back() != '\\') door_dir += '\\';
}

void ChooseDropFile(RunState& s) {
  RunSettings& settings = s.settings;
  if (settings.DropFilePath.empty()) {
    FileSystem& files = s.platform.files;
    const bool door32_only = !files.FileSize(settings.DoorDir + "DOOR.SYS") &&
                             files.FileSize(settings.DoorDir + "DOOR32.SYS");
    settings.DropFilePath = settings.DoorDir + (door32_only ? "DOOR32.SYS" : "DOOR.SYS");
  }
  const std::string& path = settings.DropFilePath;
  const std::string name = "DOOR32.SYS";
  settings.door32 =
      path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

void RunDoor(RunState& s, const std::string& command_tail) {
  s.settings.DoorDir = UpperCase(Trim(command_tail));
  // Without a drop file named, none is sought: the current directory is the
  // upload directory, and a caller's upload must never become the drop file.
  const bool no_drop_file = s.settings.DoorDir.empty() || s.settings.DoorDir == "NOMOVE";
  ParseCommandTail(s.settings);
  SetFixedSettings(s.settings);
  s.settings.ConfigPath = s.settings.WorkDir + ".CFG";
  s.stop_run = StopOnSignal;

  FindConfigFile(s);
  s.platform.screen.Clear();
  if (no_drop_file) {
    s.platform.screen.WriteLine("No drop file named, Entering Local Mode");
    EnterLocalMode(s);
  } else {
    ChooseDropFile(s);
    s.settings.ActivityLogPath = s.settings.DoorDir + "CALLERS.TMP";
    s.settings.drop_file_created = !s.platform.files.FileSize(s.settings.DropFilePath).has_value();
    // Only a missing drop file is made: opening the board's own for
    // appending would stop the run where the door may read it but not
    // write it.
    if (s.settings.drop_file_created) TouchFile(s, s.settings.DropFilePath);
    ReadDropFile(s);
  }
  // A node that is no plain number would reach the temporary file names.
  if (!s.startup_problem.empty()) StopRun(s, s.startup_problem);
  s.temporary = FormTemporaryNames(s.settings, s.settings.ConfigDir);
  OpenSerialLink(s);

  ShowLine(s, "Tarnove File Test Utility 1.0", LineColour::White, 1);
  ShowLine(s, kNoticeLine, LineColour::White, 1);
  LockRun(s);
  ClearStaleState(s);

  // Before the listing, so that every name it shows stays with its file;
  // again after it, for an upload that landed in between.
  PinUploadNames(s);
  ListDirectory(s, "");
  // A listing cut short would leave uploads out, an empty one find none.
  if (s.out_of_room) StopOutOfRoom(s);
  TouchFile(s, s.settings.ConfigPath);
  ReadConfigFile(s);
  if (s.startup_problem.empty()) CheckConfigSettings(s);
  if (s.startup_problem.empty()) ReadUploadsMode(s);
  if (!s.startup_problem.empty()) StopRun(s, s.startup_problem);

  if (s.settings.uploads == UploadsMode::kZip) {
    s.ArchiveQueue = QueueArchives(s);
  } else {
    std::optional<std::vector<std::string>> queue = QueueUploads(s);
    // Unchecked uploads must not be taken for checked ones: they wait for
    // a run that can tell their kinds.
    if (!queue) StopRun(s, kNoKindsLine);
    s.ArchiveQueue = std::move(*queue);
  }
  PinUploadNames(s);
  // Once per run, and only when there is something to test: with the
  // in-process engine this loads the signatures the first SCAN needs.
  if (!s.ArchiveQueue.empty()) CheckScannerAtStart(s);
  MakeWorkDirectory(s);

  if (!s.ArchiveQueue.empty()) {
    s.settings.AdList.assign(static_cast<size_t>(std::max(s.settings.AdCount, 0)) + 1, "");
    ReadAdList(s);
    // From the last listed to the first.
    for (auto queued = s.ArchiveQueue.rbegin(); queued != s.ArchiveQueue.rend(); ++queued) {
      StopIfRequested(s);
      CheckArchive(s, *queued);
      if (s.out_of_room) StopOutOfRoom(s);
      if (s.scanner_lost) StopScannerLost(s);
    }
  } else {
    ShowLine(s, NothingFoundLine(s.settings.uploads), LineColour::Red, 1);
  }

  RemoveWorkDirectory(s);
  EndRun(s);
}

void PinUploadNames(RunState& s) {
  if (int error = s.platform.files.PinNames("")) {
    FatalFileError(s, error, "the names of the upload directory", true);
  }
}

void BeginArchive(RunState& s, const std::string& name, const std::string& upload_path) {
  s.archive = ArchiveInHand();
  s.archive.CurrentArchive = name;
  s.archive.upload_path = upload_path;
  auto route = s.upload_routes.find(name);
  if (route != s.upload_routes.end()) s.archive.route = route->second;
  s.archive.identity = s.platform.files.Identity(name);
  EmptyStatusBuffer(s);
  ShowLine(s, " ", LineColour::White, 1);
  ShowLine(s, "Checking File ----=> " + name, LineColour::White, 1);
}

void CheckArchive(RunState& s, const std::string& name, const std::string& upload_path) {
  BeginArchive(s, name, upload_path);
  if (!s.archive.identity) {
    // Gone, or replaced under its pinned name, since it was queued.
    WarnUploadChanged(s);
    return;
  }
  // An upload that could not be unpacked or copied for lack of room fails
  // closed; the uploads after it would meet the same full disk.
  auto note_if_out_of_room = [&s] {
    if (s.archive.ArchiveFailed && !s.out_of_room &&
        IsOutOfRoom(s.platform.files.CheckRoom(s.settings.WorkDir))) {
      s.out_of_room = true;
    }
  };
  if (s.archive.route == UploadRoute::kPlainFile) {
    ScanFileAlone(s);
    note_if_out_of_room();
    s.archive.ArchiveFailed = false;
    DeleteMatching(s, s.settings.WorkDir + "\\*.*");
    return;
  }
  TestIntegrity(s);
  if (!s.archive.ArchiveFailed) ScanForViruses(s);
  if (!s.archive.ArchiveFailed && !s.settings.verdict_only) RemoveAdvertisements(s);
  if (!s.archive.ArchiveFailed) {
    ListArchiveDates(s);
    JudgeArchiveDates(s);
  }
  if (!s.archive.ArchiveFailed && !s.settings.verdict_only) ReplaceComment(s);
  // A pass is for the file that was checked; one changed since is left
  // alone, with a word to the sysop.
  if (!s.archive.ArchiveFailed && !StillTheUpload(s)) WarnUploadChanged(s);
  note_if_out_of_room();
  s.archive.ArchiveFailed = false;
  CleanUpArchive(s);
}

void CleanUpArchive(RunState& s) {
  if (s.archive.dates_listed) DeleteFile(s, s.temporary.DateListFile);
  if (s.archive.IntegrityFailed) return;
  DeleteMatching(s, s.settings.WorkDir + "\\*.*");
  DeleteFile(s, s.temporary.MemberListFile);
}

void CleanUpRun(RunState& s) {
  if (!s.quarantine_temp.empty()) {
    s.platform.files.Delete(s.quarantine_temp);  // a copy not yet verified
    s.quarantine_temp.clear();
  }
  // Only the files of a run holding the locks are its own; a work directory
  // is, even one a killed run left (emptied at the start).
  if (s.upload_lock && s.platform.files.IsDirectory(s.settings.WorkDir)) {
    RemoveWorkDirectory(s);
  }
  if (s.temporary.Formed() && s.node_lock) {
    for (const std::string* path : {&s.temporary.TestReportFile, &s.temporary.DateListFile,
                                    &s.temporary.MemberListFile, &s.temporary.ScanReportFile}) {
      TouchFile(s, *path);
      DeleteFile(s, *path);
    }
  }
  if (!s.caller.LocalMode) s.caller.SerialLink.reset();
  s.node_lock.reset();
  s.upload_lock.reset();
}

void EndRunWithStatus(RunState& s, int status) {
  s.stop_run = nullptr;
  CleanUpRun(s);
  s.platform.screen.Restore();
  s.platform.process.Exit(status);
  std::abort();  // Exit does not return; this tells the compiler so
}

void EndRun(RunState& s) { EndRunWithStatus(s, 0); }

namespace {

// The listing of discovery, once the run holds its node's names.
void DeleteListing(RunState& s) {
  if (s.temporary.Formed() && s.node_lock && s.platform.files.FileSize(s.temporary.ListingFile)) {
    DeleteFile(s, s.temporary.ListingFile);
  }
}

}  // namespace

void StopRun(RunState& s, const std::string& message) {
  s.platform.screen.WriteLine(message);
  // Nothing was checked, so nothing of the run may stay behind.
  DeleteListing(s);
  EndRunWithStatus(s, 1);
}

void StopOutOfRoom(RunState& s) {
  ShowLine(s, kOutOfRoomLine, LineColour::Red, 1);
  DeleteListing(s);
  EndRunWithStatus(s, 1);
}

void StopScannerLost(RunState& s) {
  ShowLine(s, kScannerNotReadyLine, LineColour::Yellow, 1);
  const std::string finding =
      s.archive.failure_reason.substr(s.archive.failure_reason.find(": ") + 2);
  s.platform.screen.WriteLine("Uploads not tested, the virus scanner went away during the run (" +
                              finding + ") (see tarnove --check)");
  DeleteListing(s);
  EndRunWithStatus(s, 1);
}

void StopOnSignal(RunState& s) {
  ShowLine(s, kStoppedLine, LineColour::Red, 1);
  DeleteListing(s);  // a stop during discovery
  EndRunWithStatus(s, 1);
}

}  // namespace tarnove
