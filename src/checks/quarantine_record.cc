// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/quarantine_record.h"

#include <cstdio>
#include <memory>

#include "checks/quarantine.h"
#include "text/text.h"

namespace tarnove {

// Turns a quarantine record into text lines and puts them beside the stored copy. The text goes to
// a temporary file first and takes its final name by a rename, so a half-written record never
// stands under that name. QuarantineArchive relies on the result: on any error it takes the copy
// back and keeps the upload.
const char kIntegrityCheck[] = "integrity test";
const char kVirusCheck[] = "virus scan";
const char kDateCheck[] = "date check";

namespace {

// A value from outside (the upload's name, the caller's, a report line)
// cannot add a line of its own.
void Key(std::string& text, const char* key, const std::string& value) {
  // An unknown value, such as the caller in local mode, leaves out its whole line.
  if (value.empty()) return;
  text += key;
  text += ": ";
  text += EscapeControlBytes(value);
  text += "\r\n";
}

}  // namespace

std::string FormatQuarantineRecord(const QuarantineRecord& record) {
  std::string text;
  Key(text, "Upload", record.upload);
  Key(text, "Directory", record.directory);
  Key(text, "Stored as", record.stored_as);
  Key(text, "Time", record.time);
  Key(text, "Node", record.node);
  Key(text, "Caller", record.caller);
  Key(text, "Check", record.check);
  for (const std::string& reason : record.reasons) Key(text, "Reason", reason);
  Key(text, "Size", std::to_string(record.size));
  Key(text, "SHA-256", record.sha256);
  return text;
}

std::string LocalTimeText(std::time_t when) {
  std::tm local = {};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  // The sign is taken off first so that both divisions work on a positive count: -12600 seconds
  // give 210 minutes, written "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(text) + zone;
}

int WriteQuarantineRecord(FileSystem& files, const std::string& quarantine_dir,
                          const std::string& temporary, const QuarantineRecord& record) {
  const std::string temporary_path = quarantine_dir + temporary;
  int error = 0;
  std::unique_ptr<OutputFile> file =
      files.OpenForWriting(temporary_path, WriteMode::kCreateOrEmpty, &error);
  if (file) {
    error = file->Write(FormatQuarantineRecord(record));
    // The bytes are flushed before the rename gives them their final name.
    if (error == 0) error = file->Sync();
    int close_error = file->Close();
    // The file is closed even after a failed write, and the earlier error is the one returned.
    if (error == 0) error = close_error;
  }
  if (error == 0) {
    error =
        files.Rename(temporary_path, quarantine_dir + record.stored_as + kRecordExtension, true);
  }
  if (error != 0) files.Delete(temporary_path);
  return error;
}

}  // namespace tarnove
