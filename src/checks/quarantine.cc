// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/quarantine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine_record.h"
#include "checks/upload_identity.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/file_system.h"
#include "platform/process_control.h"
#include "state/door_files.h"
#include "util/sha256.h"

namespace tarnove {

namespace {

constexpr int kTemporaryNameTries = 100;

// Reads until `size` bytes or the end; the count, or -1 on a failed read.
ssize_t ReadFully(InputFile& file, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t count = file.Read(buffer + done, size - done);
    if (count < 0) return -1;
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

// True when `a` and `copy` hold the same bytes; *digest is then the
// SHA-256 of the copy's.
bool SameBytes(FileSystem& files, const std::string& a, const std::string& copy,
               std::string* digest) {
  int error = 0;
  std::unique_ptr<InputFile> file_a = files.OpenForReading(a, &error);
  std::unique_ptr<InputFile> file_b = files.OpenForReading(copy, &error);
  if (!file_a || !file_b) return false;
  std::vector<char> chunk_a(1 << 16), chunk_b(1 << 16);
  Sha256 hash;
  for (;;) {
    ssize_t count_a = ReadFully(*file_a, chunk_a.data(), chunk_a.size());
    ssize_t count_b = ReadFully(*file_b, chunk_b.data(), chunk_b.size());
    if (count_a < 0 || count_a != count_b) return false;
    if (count_a == 0) break;
    if (std::memcmp(chunk_a.data(), chunk_b.data(), static_cast<size_t>(count_a)) != 0) {
      return false;
    }
    hash.Update(std::string_view(chunk_b.data(), static_cast<size_t>(count_b)));
  }
  *digest = hash.HexDigest();
  return true;
}

bool Taken(FileSystem& files, const std::string& path) {
  return files.FileSize(path) || files.IsDirectory(path);
}

// A name of this run's own in the quarantine directory for the copy to be
// written to, made empty so that no other run (of this board or another
// sharing the directory) takes it; "" when none can be made there.
std::string MakeTemporaryName(RunState& s) {
  const unsigned seed = static_cast<unsigned>(s.platform.process.ProcessId());
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "TQ%06X.TMP", (seed + 7919u * attempt) & 0xFFFFFFu);
    int error = s.platform.files.CreateExclusive(s.settings.QuarantineDir + name);
    if (error == 0) return name;
    if (error != EEXIST) return "";
  }
  return "";
}

// The interpreter gives back no outcome of the copy, so the copy is looked
// at: the upload is deleted only once its very bytes lie in the quarantine.
// On success the record's size and digest are filled.
bool CopyArrived(RunState& s, const std::string& copy, QuarantineRecord* record) {
  FileSystem& files = s.platform.files;
  std::optional<uint64_t> archive_size = files.FileSize(s.archive.CurrentArchive);
  std::optional<uint64_t> copy_size = files.FileSize(copy);
  if (!archive_size || !copy_size || *archive_size != *copy_size ||
      files.SameFile(s.archive.CurrentArchive, copy) ||
      !SameBytes(files, s.archive.CurrentArchive, copy, &record->sha256)) {
    return false;
  }
  record->size = *copy_size;
  return true;
}

// The drop file's caller name: DOOR32.SYS line 6 (also for a caller on the
// local keyboard), DOOR.SYS line 10 (none in local mode, where the file is
// too short to be the board's).
std::string CallerName(const RunState& s) {
  const size_t line = s.settings.door32 ? 6 : 10;
  const std::vector<std::string>& lines = s.caller.DropFileLines;
  if ((!s.settings.door32 && s.caller.LocalMode) || lines.size() <= line) return "";
  return lines[line];
}

// Everything of the record but the copy's name, size and digest.
QuarantineRecord StartRecord(RunState& s, const std::string& check,
                             const std::vector<std::string>& reasons) {
  QuarantineRecord record;
  const std::string location = s.archive.upload_path.empty()
                                   ? s.platform.files.HostLocation(s.archive.CurrentArchive)
                                   : s.archive.upload_path;
  const size_t separator = location.find_last_of("/\\");
  record.upload = separator == std::string::npos ? location : location.substr(separator + 1);
  record.directory = separator == std::string::npos ? "" : location.substr(0, separator);
  if (record.directory.empty() && separator == 0) record.directory = location.substr(0, 1);
  record.time = LocalTimeText(std::time(nullptr));
  record.node = s.settings.NodeSuffix.empty() ? "" : s.settings.NodeSuffix.substr(1);
  record.caller = CallerName(s);
  record.check = check;
  record.reasons = reasons;
  return record;
}

void ShowFailure(RunState& s) {
  if (!StillTheUpload(s)) {
    WarnUploadChanged(s);  // which is why the copy did not arrive
    return;
  }
  ShowLine(s, "Quarantine failed, file left in place!", LineColour::Red, 1);
  LogLine(s, s.archive.CurrentArchive + " could not be quarantined!");
}

}  // namespace

std::string QuarantineCandidate(const std::string& upload, int number) {
  if (number == 0) return upload;
  const size_t dot = upload.rfind('.');
  const std::string base = upload.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : upload.substr(dot);
  const std::string suffix = "~" + std::to_string(number);
  return base.substr(0, 8 - suffix.size()) + suffix + extension;
}

std::string ClaimQuarantineName(FileSystem& files, const std::string& quarantine_dir,
                                const std::string& copy, const std::string& upload) {
  std::string last;
  for (int number = 0; number < kMaxQuarantineAliases; ++number) {
    const std::string name = QuarantineCandidate(upload, number);
    if (name == last) continue;  // a base of 8 characters gives its own name again
    last = name;
    const std::string path = quarantine_dir + name;
    if (Taken(files, path + kRecordExtension)) continue;  // a record whose copy was cleared away
    int error = files.Rename(copy, path, false);
    if (error == 0) return name;
    if (error != EEXIST && error != ENOTEMPTY && error != EISDIR) return "";
  }
  return "";
}

void QuarantineArchive(RunState& s, const std::string& check,
                       const std::vector<std::string>& reasons) {
  if (s.settings.NoMove) return;
  if (!StillTheUpload(s)) {
    WarnUploadChanged(s);
    return;
  }
  QuarantineRecord record = StartRecord(s, check, reasons);
  FileSystem& files = s.platform.files;
  // Line 6 naming the upload directory: the upload is no copy of itself.
  if (files.SameFile(s.archive.CurrentArchive,
                     s.settings.QuarantineDir + s.archive.CurrentArchive)) {
    ShowFailure(s);
    return;
  }
  const std::string temporary = MakeTemporaryName(s);
  if (temporary.empty()) {
    ShowFailure(s);
    return;
  }
  s.quarantine_temp = s.settings.QuarantineDir + temporary;
  RunCommand(s, QuarantineCopyCommand(s, temporary));
  // COPY writes the copy whole and flushed before it takes the name, so
  // what is verified here is what the claim puts in place.
  if (CopyArrived(s, s.quarantine_temp, &record)) {
    record.stored_as = ClaimQuarantineName(files, s.settings.QuarantineDir, s.quarantine_temp,
                                           s.archive.CurrentArchive);
  }
  if (record.stored_as.empty()) {
    files.Delete(s.quarantine_temp);
    s.quarantine_temp.clear();
    ShowFailure(s);
    return;
  }
  // The record goes in place before the upload is deleted; without it the
  // copy is taken back, so the sysop never finds one without the other.
  const std::string record_temporary = MakeTemporaryName(s);
  s.quarantine_temp = s.settings.QuarantineDir + record_temporary;
  if (record_temporary.empty() ||
      WriteQuarantineRecord(files, s.settings.QuarantineDir, record_temporary, record) != 0) {
    if (!record_temporary.empty()) files.Delete(s.quarantine_temp);
    files.Delete(s.settings.QuarantineDir + record.stored_as);
    s.quarantine_temp.clear();
    ShowFailure(s);
    return;
  }
  s.quarantine_temp.clear();
  // The last look before the deletion: an upload that changed since its
  // checks is not the one that failed them.
  if (!StillTheUpload(s)) {
    files.Delete(s.settings.QuarantineDir + record.stored_as + kRecordExtension);
    files.Delete(s.settings.QuarantineDir + record.stored_as);
    WarnUploadChanged(s);
    return;
  }
  ShowLine(s, "File Has been moved for Sysop Examination!!", LineColour::Red, 1);
  DeleteFile(s, s.archive.CurrentArchive);
}

}  // namespace tarnove
