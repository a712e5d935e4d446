// SPDX-License-Identifier: GPL-2.0-or-later
// The spine of the door: start-up, the checks of every archive, clean-up.
#ifndef TARNOVE_RUN_RUN_DRIVER_H_
#define TARNOVE_RUN_RUN_DRIVER_H_

#include <string>

#include "state/run_state.h"

namespace tarnove {

// The notice line shown under the title.
extern const char kNoticeLine[];

// The line the run stops with when more than ZIPs are checked and the
// uploads' kinds cannot be told.
extern const char kNoKindsLine[];

// The line shown when nothing is queued: "No ZIP files found", as the
// classic door said, "No archives found" or "No files found".
const char* NothingFoundLine(UploadsMode mode);

// Runs the whole door for `command_tail` (the arguments joined by blanks)
// and ends the process; it never returns.
[[noreturn]] void RunDoor(RunState& s, const std::string& command_tail);

// Makes the work directory unless a directory of its name exists.
void MakeWorkDirectory(RunState& s);

// Empties and removes the work directory, also when it is empty already.
void RemoveWorkDirectory(RunState& s);

// Turns the trimmed, upper-cased tail in DoorDir into NoMove or DoorDir:
// "NOMOVE" sets NoMove; a tail holding "DOOR32.SYS" or "DOOR.SYS" keeps
// what stands before it and names that drop file in DropFilePath; any other
// gets a backslash appended unless it ends with one (an empty tail stays
// empty: the run driver then reads no drop file at all).
void ParseCommandTail(RunSettings& settings);

// Sets DropFilePath, unless the tail named the drop file: DoorDir +
// "DOOR32.SYS" when that file exists and DOOR.SYS does not, else DoorDir +
// "DOOR.SYS". Sets door32 for a DOOR32.SYS.
void ChooseDropFile(RunState& s);

// Fixes the DOS names of the upload directory's entries for the rest of
// the run (FileSystem::PinNames), so that no upload landing mid-run moves
// a queued name onto another file; a failure ends the run.
void PinUploadNames(RunState& s);

// The start of every archive's checks, the door's and the tester's: a
// fresh record of the archive in hand for `name` (and `upload_path`, see
// ArchiveInHand; its route from s.upload_routes) with the upload's
// identity as it is now, the StatusBuffer emptied so that the archive
// starts a fresh screen, then a blank line and "Checking File ----=> " + name.
void BeginArchive(RunState& s, const std::string& name, const std::string& upload_path = "");

// BeginArchive, then the checks in order, each only while ArchiveFailed is
// clear (advertisement removal and comment replacement not at all when
// verdict_only); then ArchiveFailed is cleared and the archive cleaned up
// after. failure_reason says afterwards what failed the archive, and is
// empty when it passed. The upload's route (s.upload_routes; a ZIP when it
// is not there) picks the checks: an archive of another kind gets them
// through UNPACK, its advertisements and comment left alone ("ZIP only"),
// a plain file the virus scan alone (ScanFileAlone). An upload that is
// gone, or no longer the file queued, gets no check; one that changes
// during its checks is left alone (WarnUploadChanged). After a failure, a
// work directory without room for 64 KiB (FileSystem::CheckRoom) puts the
// run out of room.
void CheckArchive(RunState& s, const std::string& name, const std::string& upload_path = "");

// Empties the work directory and deletes MemberListFile, unless the
// integrity test failed (it has deleted MemberListFile and nothing was
// unpacked).
void CleanUpArchive(RunState& s);

// The clean-up of every end of a run but a fatal error, in one place:
// deletes a quarantine copy not yet verified, empties and removes the work
// directory and deletes the temporary files (each only when this run holds
// the locks that make them its own), closes the serial link and releases
// the locks. What must happen on every way out, a fatal error too, is
// added with ProcessControl::AddExitAction instead.
void CleanUpRun(RunState& s);

// CleanUpRun, then gives the local screen back (Restore) and ends the
// process with `status`.
[[noreturn]] void EndRunWithStatus(RunState& s, int status);

// Closes the serial link, deletes the temporary files, gives the local
// screen back (Restore) and ends the process with status 0.
[[noreturn]] void EndRun(RunState& s);

// A start-up stop: nothing was checked. Shows `message` on the local
// screen (plain, not to the caller), then ends as EndRun does, the listing
// file deleted too, with status 1.
[[noreturn]] void StopRun(RunState& s, const std::string& message);

// The line shown when a signal stops the run.
extern const char kStoppedLine[];
// The line shown when the board's disk has no room for the run's reports
// and work (RunState::out_of_room).
extern const char kOutOfRoomLine[];

// The board's disk is out of room: shows kOutOfRoomLine in red (to the
// caller too), cleans up as at the end, the listing file too, and ends the
// process with status 1. The uploads not yet checked stay as they are.
[[noreturn]] void StopOutOfRoom(RunState& s);

// The scan engine went away after the start-up check (s.scanner_lost, the
// archive in hand not tested): as at a start-up stop for a scanner not
// ready, the caller gets kScannerNotReadyLine and the local screen what
// the scanner said; cleans up as at the end, the listing file too, and
// ends the process with status 1. The uploads stay as they are.
[[noreturn]] void StopScannerLost(RunState& s);

// A signal asked the run to stop (s.stop_run): shows kStoppedLine, cleans
// up as at the end, the listing file too, and ends the process with status
// 1. The archive in hand stays in the upload directory as it was before its
// checks, or with a rewrite done whole.
[[noreturn]] void StopOnSignal(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_RUN_RUN_DRIVER_H_
