// SPDX-License-Identifier: GPL-2.0-or-later
// The door's file and directory operations. Outside the configuration
// search, a failing operation ends the run through Fatal, with the message
// the disk operating system would have given; these wrappers are the one
// place that happens.
#ifndef TARNOVE_STATE_DOOR_FILES_H_
#define TARNOVE_STATE_DOOR_FILES_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "state/run_state.h"
#include "text/line_reader.h"

namespace tarnove {

// Ends the run for a failed operation on `path` (errno `error`).
[[noreturn]] void FatalFileError(RunState& s, int error, const std::string& path,
                                 bool on_directory);

// Makes sure a file exists: opens it for appending and closes it again; an
// existing file keeps its content.
void TouchFile(RunState& s, const std::string& path);

// A text file open for reading line by line (the text-line rule).
class TextFileReader {
 public:
  // Opens `path`; a failure ends the run, but for a file missing while the
  // run is out of room (one that could not be made), which reads as
  // empty: the check it serves fails on the report not written.
  TextFileReader(RunState& s, const std::string& path);
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Tests for another line (before each read). A failed read ends the run.
  bool HasLine();
  std::string ReadLine();

 private:
  RunState& s_;
  std::string path_;
  std::unique_ptr<InputFile> file_;
  LineReader reader_;
};

// Notes that `what` (a command line, or a file the door writes) could not
// be written whole for lack of room: the archive in hand fails
// (report_not_written) and the run is out of room (out_of_room).
void NoteOutOfRoom(RunState& s, const std::string& what);

// A text file open for writing: every line ends with CR LF. An open (no
// inode left), a write or a close that finds no room
// (util/output_status.h IsOutOfRoom) does not end the run: it is noted
// (NoteOutOfRoom) and the rest of the file is dropped.
class TextFileWriter {
 public:
  // Opens `path`, created or emptied (kCreateOrEmpty) or for appending.
  TextFileWriter(RunState& s, const std::string& path, WriteMode mode);
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  void WriteLine(std::string_view line);
  // Closes the file; a failure other than one for lack of room ends the
  // run.
  void Close();

 private:
  void Failed(int error);

  RunState& s_;
  std::string path_;
  std::unique_ptr<OutputFile> file_;
  bool failed_ = false;
};

// When a signal has asked the run to stop, calls s.stop_run, which ends
// the process; otherwise returns. Called between steps, never within one.
void StopIfRequested(RunState& s);

// A file missing while the run is out of room is no error (see
// TextFileReader).
void DeleteFile(RunState& s, const std::string& path);
// Deletes every file matching the wildcard of `pattern`; none is no error.
void DeleteMatching(RunState& s, const std::string& pattern);
void MakeDirectory(RunState& s, const std::string& path);
void RemoveDirectory(RunState& s, const std::string& path);

}  // namespace tarnove

#endif  // TARNOVE_STATE_DOOR_FILES_H_
