// The one record of the run's shared state.
#ifndef TARNOVE_STATE_RUN_STATE_H_
#define TARNOVE_STATE_RUN_STATE_H_

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/serial.h"

namespace tarnove {

// The colours of status segments.
enum class LineColour { Green, Red, Yellow, White };

// One segment of the status display.
struct StatusSegment {
  int colour;        // local colour number (10, 12, 14 or 15)
  std::string text;  // as it stood in the ScratchLine
  int line_end;      // 1: the segment ends its display line
};

// The escape texts of the caller's colours, in LineColour order, then the
// reset text. Empty unless the caller's terminal takes ANSI sequences.
struct AnsiPalette {
  std::array<std::string, 4> colours;
  std::string reset;
};

// Flags hold 0 or 1 and start clear; texts start empty; counters start at 0.
// Every operation of the door reads and writes the fields it names.
struct RunState {
  explicit RunState(Platform& platform_in) : platform(platform_in) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  Platform& platform;

  // Settings fixed at start. The trailing blanks are part of the values.
  std::string UnzipProgram;
  std::string ZipProgram;
  std::string ScanProgram;
  std::string WorkDir;

  // Paths and locations.
  std::string DoorDir;
  bool NoMove = false;
  std::string ConfigDir;
  std::string ConfigPath;
  std::string DropFilePath;
  bool door32 = false;             // the drop file is DOOR32.SYS, not DOOR.SYS
  bool drop_file_created = false;  // the door made the (empty) drop file itself
  std::string ActivityLogPath;
  std::string NodeSuffix;

  // The caller connection.
  bool LocalMode = false;
  bool AnsiEnabled = false;
  std::unique_ptr<CallerLink> SerialLink;
  int PortNumber = 0;
  std::vector<std::string> DropFileLines;  // lines 1 to 50 in slots 1 to 50
  AnsiPalette Palette;
  bool echo_stopped = false;  // the caller hung up: nothing more is sent

  // Temporary files, formed once the node is known.
  std::string TestReportFile;
  std::string DateListFile;
  std::string MemberListFile;
  std::string ScanReportFile;
  std::string ListingFile;
  bool temporary_names_formed = false;

  // Configuration values.
  std::string QuarantineDir;
  float CutoffYear = 0;
  std::string CommentFile;
  int AdCount = 0;
  std::vector<std::string> AdList;  // entries 1 to AdCount; slot 0 unused

  // Archives and per-archive state.
  std::vector<std::string> ArchiveQueue;  // entries 1 to ArchiveCount; slot 0 unused
  int ArchiveCount = 0;
  int ArchiveIndex = 0;
  std::string CurrentArchive;
  bool ArchiveFailed = false;
  std::string startup_problem;  // what set ArchiveFailed before the first archive
  std::string failure_reason;   // what failed the archive in hand: the check and its finding
  bool verdict_only = false;    // judge only: no advertisement removal, no comment
  bool IntegrityFailed = false;
  bool WorkDirPresent = false;
  bool CountOnly = false;
  int NestedArchiveCount = 0;
  std::string DirTarget;
  // A command of the current archive ran past its time bound and was
  // stopped: the archive fails. Cleared for each archive.
  bool command_timed_out = false;
  bool command_killed = false;  // with command_timed_out: a signal ended it
  std::string timed_out_command;

  // What keeps other runs out: the lock on the upload directory, and the
  // lock on this node's temporary names in ConfigDir.
  std::unique_ptr<FileLock> upload_lock;
  std::unique_ptr<FileLock> node_lock;
  // Called when a signal has asked the run to stop (see StopIfRequested).
  std::function<void(RunState&)> stop_run;
  // A file of this run's in QuarantineDir, to delete if the run stops.
  std::string quarantine_temp;
  // Why the archive in hand fails, for its quarantine record: set by the
  // failing check before QuarantineArchive, which clears them.
  std::string quarantine_check;
  std::vector<std::string> quarantine_reasons;
  // The host path of the upload that the quarantine record names; empty
  // for CurrentArchive itself. A tester that checks a copy of the upload
  // names the upload here.
  std::string record_upload_path;

  // The one shared text line.
  std::string ScratchLine;

  // The segments shown since the buffer was last emptied, oldest first.
  std::vector<StatusSegment> StatusBuffer;
};

// Sets the program words and the work directory's name.
void SetFixedSettings(RunState& s);

// Sets ArchiveFailed as the start-up error flag, and startup_problem to
// `problem` unless an earlier problem is already there.
void NoteStartUpProblem(RunState& s, const std::string& problem);

}  // namespace tarnove

#endif  // TARNOVE_STATE_RUN_STATE_H_
