// SPDX-License-Identifier: GPL-2.0-or-later
// The one record of the run's shared state, grouped by what lives how long:
// the run's settings, the caller connection and the temporary files are
// fixed during start-up; the archive in hand is begun afresh for every
// archive. What a step needs only for the next call is passed as an
// argument and returned, never left here.
#ifndef TARNOVE_STATE_RUN_STATE_H_
#define TARNOVE_STATE_RUN_STATE_H_

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  std::string text;  // as it was shown
  int line_end;      // 1: the segment ends its display line
};

// The escape texts of the caller's colours, in LineColour order, then the
// reset text. Empty unless the caller's terminal takes ANSI sequences.
struct AnsiPalette {
  std::array<std::string, 4> colours;
  std::string reset;
};

// Which uploads the door checks (TARNOVE_UPLOADS): the ZIP archives, as
// the classic door did; every archive, told by its content; every file,
// those that are no archive scanned as they are.
enum class UploadsMode { kZip, kArchives, kAll };

// How one upload is checked: as a ZIP archive (every check, PKUNZIP and
// PKZIP), as an archive of another kind (UNPACK: the integrity test, the
// virus scan and the date check; advertisements and comments are ZIP
// only), or as a plain file, scanned as it is.
enum class UploadRoute { kZip, kArchive, kPlainFile };

// The run's settings: the program words, then what the command tail, the
// configuration search, the configuration file and the drop file make of
// the run. Flags start clear, texts empty. Set during start-up and not
// changed once the first archive is begun.
struct RunSettings {
  // Fixed (SetFixedSettings). The trailing blanks are part of the values.
  std::string UnzipProgram;
  std::string UnpackProgram;  // PKUNZIP's switches for every other archive kind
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

  // Configuration values.
  std::string QuarantineDir;
  float CutoffYear = 0;
  std::string CommentFile;
  int AdCount = 0;
  std::vector<std::string> AdList;  // entries 1 to AdCount; slot 0 unused
  bool verdict_only = false;        // judge only: no advertisement removal, no comment
  UploadsMode uploads = UploadsMode::kZip;
};

// The caller connection, as the drop file sets it up.
struct CallerConnection {
  bool LocalMode = false;
  bool AnsiEnabled = false;
  std::unique_ptr<CallerLink> SerialLink;
  int PortNumber = 0;
  std::vector<std::string> DropFileLines;  // lines 1 to 50 in slots 1 to 50
  AnsiPalette Palette;
  bool echo_stopped = false;  // the caller hung up: nothing more is sent
};

// The temporary files: each a directory, a base name and NodeSuffix, so
// that the nodes of a board keep theirs apart.
struct TemporaryFiles {
  std::string TestReportFile;
  std::string DateListFile;
  std::string MemberListFile;
  std::string ScanReportFile;
  std::string ListingFile;

  // True once the names are formed.
  bool Formed() const { return !ListingFile.empty(); }
};

// The archive in hand: what the checks of one archive learn and tell each
// other, and what the door and the tester read of it afterwards. Made
// afresh for every archive (BeginArchive), so nothing of one archive
// reaches the next.
struct ArchiveInHand {
  std::string CurrentArchive;  // a DOS name in the current directory
  // The host path of the upload that CurrentArchive is a copy of, for its
  // quarantine record; "" when it is the upload itself.
  std::string upload_path;
  UploadRoute route = UploadRoute::kZip;
  bool ArchiveFailed = false;
  bool IntegrityFailed = false;
  std::string failure_reason;  // what failed it: the check and its finding
  // A command of the archive ran past its time bound (or a signal ended
  // it: command_killed) and was stopped: the archive fails.
  bool command_timed_out = false;
  bool command_killed = false;
  std::string timed_out_command;
  // A report of the archive's, or a file the door writes for it, could not
  // be written whole for lack of room (a full disk, a quota, a file size
  // limit): the archive fails. `unwritten` is the first such command line
  // or file.
  bool report_not_written = false;
  std::string unwritten;
  // The upload as its checks began (FileSystem::Identity of
  // CurrentArchive): it is copied, replaced or deleted only while it is
  // still this file in this state. nullopt when nobody took it.
  std::optional<FileStamp> identity;
  // It was not, when a step looked (WarnUploadChanged): left alone.
  bool upload_changed = false;
  // The date listing file holds the listing taken after the advertisement
  // deletions, of the archive as it still stands: the date check reads it
  // instead of listing the same archive again.
  bool dates_listed = false;
};

struct RunState {
  explicit RunState(Platform& platform_in) : platform(platform_in) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  Platform& platform;
  RunSettings settings;
  CallerConnection caller;
  TemporaryFiles temporary;

  // The uploads to check, NAME.ZIP, in the order of the listing.
  std::vector<std::string> ArchiveQueue;
  // How the queued uploads that are not ZIP archives are checked, by name;
  // an upload not named here is a ZIP (all of them, under UploadsMode::kZip).
  std::map<std::string, UploadRoute> upload_routes;
  ArchiveInHand archive;

  // The segments shown since the buffer was last emptied, oldest first.
  std::vector<StatusSegment> StatusBuffer;

  // What stopped the start-up (NoteStartUpProblem); empty while nothing has.
  std::string startup_problem;
  // What keeps other runs out: the lock on the upload directory, and the
  // lock on this node's temporary names in ConfigDir.
  std::unique_ptr<FileLock> upload_lock;
  std::unique_ptr<FileLock> node_lock;
  // Called when a signal has asked the run to stop (see StopIfRequested).
  std::function<void(RunState&)> stop_run;
  // A file of this run's in QuarantineDir, to delete if the run stops.
  std::string quarantine_temp;
  // The board's disk has no room for the run's reports and work: the run
  // stops once the archive in hand is done, and tests nothing more.
  bool out_of_room = false;
  // The scan engine went away after the start-up check (ReadScanReport):
  // the door stops, the uploads left for a later run.
  bool scanner_lost = false;
};

// Sets the program words and the work directory's name.
void SetFixedSettings(RunSettings& settings);

// The temporary files in `directory` (ending with its separator): the base
// names TARNOVE (the work directory's name), DATETEST, FILENAME, SCANLIST
// and ZIPFILES, each followed by NodeSuffix. The door's lie in ConfigDir,
// the tester's in its private directory.
TemporaryFiles FormTemporaryNames(const RunSettings& settings, const std::string& directory);

// Notes a start-up problem in startup_problem, unless an earlier one is
// already there.
void NoteStartUpProblem(RunState& s, const std::string& problem);

}  // namespace tarnove

#endif  // TARNOVE_STATE_RUN_STATE_H_
