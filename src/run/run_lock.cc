// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/run_lock.h"

#include <cerrno>

#include "caller/status_display.h"
#include "platform/environment.h"
#include "platform/process_control.h"
#include "run/run_driver.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

// Takes the two locks that keep runs apart, then clears what an ended run left behind. LockRun
// works in rounds: it tries the directory lock, then the node lock, and gives the first back when
// the second is busy. Both locks are stored in RunState, so they outlast the call. ClearStaleState
// takes no lock itself and relies on LockRun having returned.
const char kWaitingLine[] = "Waiting for another node's test to finish";
const char kGaveUpLine[] = "Another node's test is still running: uploads not tested";

namespace {

constexpr int kPollMilliseconds = 200;

// The clamp to 0..86400 comes before the cast, so the result is at most 86,400,000. A setting of
// 2.5 seconds becomes 2500; a negative one becomes 0, which still allows one try, since LockRun
// looks at the timeout only after trying.
long TimeoutMilliseconds(const RunState& s) {
  const Environment& environment = s.platform.environment;
  if (!environment.Has("TARNOVE_LOCK_TIMEOUT")) return kDefaultLockTimeoutSeconds * 1000L;
  double seconds = TextToNumber(environment.Get("TARNOVE_LOCK_TIMEOUT"));
  if (seconds < 0) seconds = 0;
  if (seconds > 86400) seconds = 86400;
  return static_cast<long>(seconds * 1000);
}

// The lock, or nullptr when another run holds it; any other failure ends
// the run (a directory that cannot be opened, a lock file that cannot be
// made).
std::unique_ptr<FileLock> TryLock(RunState& s, const std::string& path, LockTarget target) {
  int error = 0;
  std::unique_ptr<FileLock> lock = s.platform.files.TryLock(path, target, &error);
  if (!lock && error != EWOULDBLOCK) {
    FatalFileError(s, error, path, target == LockTarget::kDirectory);
  }
  return lock;
}

}  // namespace

std::string NodeLockFile(const RunState& s) {
  return s.settings.ConfigDir + "TARNLOCK" + s.settings.NodeSuffix;
}

void LockRun(RunState& s) {
  const long timeout = TimeoutMilliseconds(s);
  bool told = false;
  // Only the sleeps are counted, not the time the tries take. With a timeout of 500 the tries come
  // at 0, 200, 400 and 600, and the one at 600 is the last.
  for (long waited = 0;; waited += kPollMilliseconds) {
    StopIfRequested(s);
    s.upload_lock = TryLock(s, ".", LockTarget::kDirectory);
    if (s.upload_lock) {
      s.node_lock = TryLock(s, NodeLockFile(s), LockTarget::kLockFile);
      if (s.node_lock) return;
      s.upload_lock.reset();
    }
    if (!told) {
      ShowLine(s, kWaitingLine, LineColour::White, 1);
      told = true;
    }
    if (waited >= timeout) {
      ShowLine(s, kGaveUpLine, LineColour::Red, 1);
      // The loop has no exit of its own here: it relies on this call not returning.
      EndRunWithStatus(s, 1);
    }
    s.platform.process.Sleep(kPollMilliseconds);
  }
}

void ClearStaleState(RunState& s) {
  for (const std::string* path :
       {&s.temporary.TestReportFile, &s.temporary.DateListFile, &s.temporary.MemberListFile,
        &s.temporary.ScanReportFile, &s.temporary.ListingFile}) {
    // Usually there is none: looking costs less than making one to delete.
    if (s.platform.files.FileSize(*path) || s.platform.files.IsDirectory(*path)) {
      DeleteFile(s, *path);
    }
  }
  const std::string& work_dir = s.settings.WorkDir;
  if (s.platform.files.IsDirectory(work_dir)) DeleteMatching(s, work_dir + "\\*.*");
}

}  // namespace tarnove
