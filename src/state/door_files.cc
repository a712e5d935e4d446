// SPDX-License-Identifier: GPL-2.0-or-later
#include "state/door_files.h"

#include <cerrno>
#include <cstring>

#include "platform/fatal.h"
#include "platform/file_system.h"
#include "platform/process_control.h"
#include "platform/screen.h"
#include "util/output_status.h"

namespace tarnove {

void FatalFileError(RunState& s, int error, const std::string& path, bool on_directory) {
  Fatal(s.platform.screen, s.platform.process, DosErrorMessage(error, on_directory),
        path + ": " + std::strerror(error));
}

namespace {

// What a file the door or a command could not create for lack of room
// reads as.
class NoInput : public InputFile {
 public:
  ssize_t Read(char*, size_t) override { return 0; }
};

// A report missing because the disk had no inode left for it is a report
// not written, already noted; the archive fails on it, never on its
// absence.
bool MissingForLackOfRoom(const RunState& s, int error) { return error == ENOENT && s.out_of_room; }

std::unique_ptr<InputFile> OpenOrDie(RunState& s, const std::string& path) {
  int error = 0;
  auto file = s.platform.files.OpenForReading(path, &error);
  if (!file && MissingForLackOfRoom(s, error)) return std::make_unique<NoInput>();
  if (!file) FatalFileError(s, error, path, false);
  return file;
}

}  // namespace

void TouchFile(RunState& s, const std::string& path) {
  TextFileWriter(s, path, WriteMode::kAppend).Close();
}

TextFileReader::TextFileReader(RunState& s, const std::string& path)
    : s_(s), path_(path), file_(OpenOrDie(s, path)), reader_(*file_) {}

bool TextFileReader::HasLine() {
  bool has_line = reader_.HasLine();
  if (reader_.error() != 0) FatalFileError(s_, reader_.error(), path_, false);
  return has_line;
}

std::string TextFileReader::ReadLine() {
  std::string line = reader_.ReadLine();
  if (reader_.error() != 0) FatalFileError(s_, reader_.error(), path_, false);
  return line;
}

TextFileWriter::TextFileWriter(RunState& s, const std::string& path, WriteMode mode)
    : s_(s), path_(path) {
  int error = 0;
  file_ = s.platform.files.OpenForWriting(path, mode, &error);
  // No inode left to make it: as a write that finds no room.
  if (!file_ && IsOutOfRoom(error)) {
    Failed(error);
    return;
  }
  if (!file_) FatalFileError(s, error, path, false);
}

TextFileWriter::~TextFileWriter() {
  // Callers close explicitly to hear of a failure; this only frees the handle.
  if (file_) file_->Close();
}

void NoteOutOfRoom(RunState& s, const std::string& what) {
  ArchiveInHand& archive = s.archive;
  archive.report_not_written = true;
  if (archive.unwritten.empty()) archive.unwritten = what;
  s.out_of_room = true;
}

void TextFileWriter::WriteLine(std::string_view line) {
  if (failed_) return;
  std::string data(line);
  data += "\r\n";
  if (int error = file_->Write(data)) Failed(error);
}

void TextFileWriter::Close() {
  std::unique_ptr<OutputFile> file = std::move(file_);
  if (!file) return;
  int error = file->Close();
  if (error != 0 && !failed_) Failed(error);
}

void TextFileWriter::Failed(int error) {
  if (!IsOutOfRoom(error)) FatalFileError(s_, error, path_, false);
  // A full disk fails the archive in hand and stops the run after it: the
  // uploads are never judged from a file cut short.
  failed_ = true;
  s_.platform.screen.WriteLine("No room to write " + path_ + ": " + std::strerror(error));
  NoteOutOfRoom(s_, path_);
}

void StopIfRequested(RunState& s) {
  if (!s.stop_run || !s.platform.process.StopRequested()) return;
  auto stop = std::move(s.stop_run);
  s.stop_run = nullptr;  // the clean-up it does must not stop again
  stop(s);
}

void DeleteFile(RunState& s, const std::string& path) {
  const int error = s.platform.files.Delete(path);
  if (error != 0 && !MissingForLackOfRoom(s, error)) FatalFileError(s, error, path, false);
}

void DeleteMatching(RunState& s, const std::string& pattern) {
  int deleted = 0;
  if (int error = s.platform.files.DeleteMatching(pattern, &deleted)) {
    FatalFileError(s, error, pattern, false);
  }
}

void MakeDirectory(RunState& s, const std::string& path) {
  if (int error = s.platform.files.MakeDirectory(path)) FatalFileError(s, error, path, true);
}

void RemoveDirectory(RunState& s, const std::string& path) {
  if (int error = s.platform.files.RemoveDirectory(path)) FatalFileError(s, error, path, true);
}

}  // namespace tarnove
