// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for tests that run the built tarnove and tarnove-cmd as a BBS
// would: temporary trees, processes with their own environment, archives.
#ifndef TARNOVE_TESTING_E2E_H_
#define TARNOVE_TESTING_E2E_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnove::e2e {

// The built executables.
std::string TarnoveBinary();
std::string InterpreterBinary();
std::string TesterBinary();

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void MakeDirectories(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);  // "" when missing
bool FileExists(const std::string& path);       // lstat: any kind of entry
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 if not started
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct ProcessOptions {
  std::string cwd;                 // "" keeps the test's
  std::vector<std::string> env;    // the whole environment, "NAME=value"
  std::string stdin_data = {};     // fed to standard input
  int timeout_seconds = 120;       // then the process is killed
  std::vector<int> keep_fds = {};  // descriptors the child keeps
  // The largest file the process and its children may write (RLIMIT_FSIZE,
  // SIGXFSZ ignored, so a write past it fails with EFBIG as a full disk
  // fails with ENOSPC); 0 for no limit.
  uint64_t file_size_limit = 0;
  // Called with the child's process id once it is started, and with all of
  // its standard output so far whenever more has come.
  std::function<void(int pid)> on_start = {};
  bool own_process_group = false;  // the child leads a process group of its own
  std::function<void(const std::string& out)> on_output = {};
  // When set, standard input, output and error are all this descriptor (a
  // caller's socket, a terminal), and nothing is captured.
  int stdio_fd = -1;
  bool close_stdin = false;   // standard input closed instead of a pipe
  bool close_stderr = false;  // standard error closed instead of captured
};

// Runs argv[0] (a host path) directly, without a shell.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// An environment for the door: PATH, HOME, TMPDIR of the test's own, plus
// COMSPEC naming the built tarnove-cmd, plus `extra`.
std::vector<std::string> DoorEnvironment(const std::vector<std::string>& extra = {});

struct ZipMember {
  std::string name;
  std::string content;
  // Local time of the member's DOS date; default 2021-06-15 12:00.
  int year = 2021, month = 6, day = 15, hour = 12, minute = 0;
  bool store = false;  // stored instead of deflated
};

// Writes a ZIP archive with libzip.
void MakeZip(const std::string& path, const std::vector<ZipMember>& members,
             const std::string& comment = "");

// The member names of a ZIP archive in their stored order, and its comment
// ("" when it has none), read with libzip.
std::vector<std::string> ZipMemberNames(const std::string& path);
std::string ZipComment(const std::string& path);

// The lines of a quarantine record (or any file of "Key: value" lines
// ending with CR LF), as key and value, in their order. A line that is not
// of that form is kept whole as a key with the value "(not a key line)".
std::vector<std::pair<std::string, std::string>> ReadRecord(const std::string& path);

// The lower-case hex SHA-256 of `data`.
std::string Sha256Hex(const std::string& data);

// The EICAR test string, put together so no source file holds it whole.
std::string EicarTestString();

// What a caller receives for display lines that end with their segment:
// each line followed by LF CR.
std::string Echo(const std::vector<std::string>& lines);

// The start of every run with one archive: title, notice, discovery, and
// the archive's own first two lines.
std::vector<std::string> Opening(const std::string& archive);

// A DOOR.SYS of 20 lines for a caller on COM1 at 38400 baud, node 1, with
// `emulation` ("NG" plain, "GR" ANSI) on line 20.
std::string DoorSysForNode1(const std::string& emulation);

// `a` followed by `b`.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

// A ClamAV signature database for the EICAR test string, written into a
// new directory `dir` (a one-line .hdb).
void WriteEicarDatabase(const std::string& dir);

// A small file system of its own at `path` (an empty directory): a tmpfs
// of `bytes`, mounted in a mount namespace that this process (and what it
// starts from now on) has to itself, so nothing outside the test sees it.
// False, with *why, where the process may not do that (not root, no
// CAP_SYS_ADMIN): the caller skips.
// With `inodes`, it holds at most that many files and directories.
bool MountSmallDisk(const std::string& path, uint64_t bytes, std::string* why, uint64_t inodes = 0);

// Fills the file system of directory `dir` with the file `dir`/FILLER until
// no more than `leave` bytes are free.
void FillDisk(const std::string& dir, uint64_t leave = 0);

// Takes every free inode of the file system of directory `dir` with empty
// files `dir`/FILLER.n.
void FillInodes(const std::string& dir);

// Removes what FillDisk and FillInodes made in `dir`.
void RemoveFillers(const std::string& dir);

// A pseudo-terminal standing for a caller's line. The door opens the slave
// itself, by the path device() (TARNOVE_COMn=device()); the test reads at
// the master everything the caller receives. Neither side is inherited by
// the processes the test starts.
class CallerTerminal {
 public:
  CallerTerminal();  // throws std::runtime_error when no pseudo-terminal can be had
  ~CallerTerminal();
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  const std::string& device() const { return device_; }

  // Reads the master in a thread of its own until FinishReading.
  void StartReading();
  // Call once the door has ended: everything it sent is then waiting at the
  // master. Reads it, stops the thread and returns all that arrived since
  // StartReading.
  std::string FinishReading();

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so that the door's closing the line loses nothing
  std::string device_;
  std::thread reader_;
  std::atomic<bool> door_ended_{false};
  std::string received_;
};

}  // namespace tarnove::e2e

#endif  // TARNOVE_TESTING_E2E_H_
