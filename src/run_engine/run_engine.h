// SPDX-License-Identifier: GPL-2.0-or-later
// The engine of a run: one tarnove-clamav that loads the signatures once and
// serves every SCAN of a door run (or of one tarnove-test call), instead of
// one load per SCAN.
//
// The program that owns the run (the door) holds a RunEngineScope for its
// whole life. The scope names a private directory, the run's own, and
// hands its path and the owner's process id to every command the run
// starts, through the environment entries below; it creates nothing yet.
// The first SCAN of the run that needs the in-process engine creates the
// directory (mode 0700, owned by the user) and starts the engine there on
// a Unix socket, ClamAV keeping its temporary files there too; later
// SCANs find it answering and use it. When the scope ends it stops every
// engine in the directory and removes the directory. The engine also
// watches the owner itself and ends, removing its socket, when the owner is
// gone (kill -9 included), when its socket is removed, or when it has been
// idle for kRunEngineIdleLimit.
#ifndef TARNOVE_RUN_ENGINE_RUN_ENGINE_H_
#define TARNOVE_RUN_ENGINE_RUN_ENGINE_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnove::scanner {

// The private directory of the run's engine, and the process id of the
// program that owns the run.
inline constexpr char kRunEngineDirEntry[] = "TARNOVE_SCAN_ENGINE_DIR";
inline constexpr char kRunEngineOwnerEntry[] = "TARNOVE_SCAN_ENGINE_OWNER";
// The file of the run's pinned names (dospath/pinned_names.h), in the
// run's directory. ClamAV keeps the temporary files of the engines' scans
// there too.
inline constexpr char kPinnedNamesFile[] = "pinned-names";

// How long an engine waits without a SCAN before it ends by itself.
inline constexpr std::chrono::minutes kRunEngineIdleLimit{10};

// For the whole life of the program that owns a run. Construct it before
// the first command is started and keep it until the process ends: as a
// function-local static of main, its destructor runs on every std::exit()
// (the normal end, a fatal error, a signal handler that ends through
// exit()). A program that ends through _exit() calls Stop() first.
//
// Construction removes the directories of runs that are gone without
// clearing up (a door killed by SIGKILL: the life lock that the door takes
// once it makes the directory, see LifeLock, is free), sets the two
// environment entries, and TARNOVE_PINNED_NAMES naming kPinnedNamesFile in
// the directory, in this process (so every command started after it
// inherits them) and makes this process the reaper of its orphaned
// descendants, so an engine that ends is reaped here rather than left a
// zombie under an init that does not reap.
class RunEngineScope {
 public:
  // With `sweep` false, the directories of runs that are gone are left to
  // RemoveAbandonedRuns, for a program that clears them up off its own
  // critical path.
  explicit RunEngineScope(bool sweep = true);
  ~RunEngineScope() { Stop(); }
  RunEngineScope(const RunEngineScope&) = delete;
  RunEngineScope& operator=(const RunEngineScope&) = delete;

  // Stops every engine of the run, waiting (up to 2 seconds) until each has
  // gone, removes the directory, and takes the two entries out of the
  // environment again. Later calls do nothing.
  void Stop();

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  bool stopped_ = false;
};

// Removes the directories that runs killed before left behind, their
// ClamAV files too.
void RemoveAbandonedRuns();

// Where a run's engines are: its directory, under $TMPDIR when that is an
// absolute path short enough for a socket path, else under /tmp, named
// with 64 random bits.
std::string NewRunEngineDirectory();

// The socket of the engine started as `program` with `arguments`: engines
// of other settings (another database, other limits) have other sockets.
std::string RunEngineSocketPath(const std::string& dir, const std::string& program,
                                const std::vector<std::string>& arguments);

// Stops the engines whose sockets are in `dir` (each found by the process
// that listens there, which must be this user's), waits up to `wait` for
// them to end, and removes `dir` with all it holds (the sockets, the
// pinned names, what ClamAV left of a scan an engine was killed in). Reaps
// those that are children of this process.
void StopRunEngines(const std::string& dir, std::chrono::milliseconds wait);

}  // namespace tarnove::scanner

#endif  // TARNOVE_RUN_ENGINE_RUN_ENGINE_H_
