// SPDX-License-Identifier: GPL-2.0-or-later
// The record beside every quarantined copy: what the copy was, where it
// came from, who sent it and why it failed, for the sysop to read
// afterwards. The door's quarantine and the per-file tester both write it.
#ifndef TARNOVE_CHECKS_QUARANTINE_RECORD_H_
#define TARNOVE_CHECKS_QUARANTINE_RECORD_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tarnove {

// The values of a record's keys, each as found. An empty one is left out.
struct QuarantineRecord {
  std::string upload;                // Upload: the upload's name on the host (its long name)
  std::string directory;             // Directory: the host directory it was in
  std::string stored_as;             // Stored as: the copy's name in the quarantine
  std::string time;                  // Time: of the verdict, LocalTimeText
  std::string node;                  // Node: the node number
  std::string caller;                // Caller: the caller's name from the drop file
  std::string check;                 // Check: kIntegrityCheck, kVirusCheck or kDateCheck
  std::vector<std::string> reasons;  // Reason: one per report line that failed it
  uint64_t size = 0;                 // Size: of the copy, in bytes
  std::string sha256;                // SHA-256: of the copy, lower-case hex
};

extern const char kIntegrityCheck[];  // "integrity test"
extern const char kVirusCheck[];      // "virus scan"
extern const char kDateCheck[];       // "date check"

// The record's text: one "Key: value" line per key, in the order of the
// struct, each ending with CR LF; a Reason line per reason. Size is always
// written. Values are written with their control bytes escaped
// (EscapeControlBytes), so no value can end its line or add one.
std::string FormatQuarantineRecord(const QuarantineRecord& record);

// `when` in local time, ISO 8601 with the UTC offset:
// 2026-12-23T14:05:09+01:00.
std::string LocalTimeText(std::time_t when);

// Writes the record of the copy `quarantine_dir` + record.stored_as to
// `temporary` (a file of the caller's own in quarantine_dir, written
// over), flushes it to disk and renames it to the copy's name +
// kRecordExtension. Returns 0, or the errno of the first failure; then
// no record is in place and `temporary` is deleted.
int WriteQuarantineRecord(FileSystem& files, const std::string& quarantine_dir,
                          const std::string& temporary, const QuarantineRecord& record);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_QUARANTINE_RECORD_H_
