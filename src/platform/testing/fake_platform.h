// SPDX-License-Identifier: GPL-2.0-or-later
// In-memory stand-ins for every platform interface, recording what was done,
// for tests of the door that need no real files, programs or devices.
#ifndef TARNOVE_PLATFORM_TESTING_FAKE_PLATFORM_H_
#define TARNOVE_PLATFORM_TESTING_FAKE_PLATFORM_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/process_control.h"
#include "platform/program_runner.h"
#include "platform/screen.h"
#include "platform/serial.h"

namespace tarnove {

// Files keyed by their DOS path, compared without regard to a-z case and
// with "/" and "\" alike. Directories exist only when made or added.
class FakeFileSystem : public FileSystem {
 public:
  std::unique_ptr<InputFile> OpenForReading(const std::string& path, int* error) override;
  std::unique_ptr<OutputFile> OpenForWriting(const std::string& path, WriteMode mode,
                                             int* error) override;
  int Delete(const std::string& path) override;
  int DeleteMatching(const std::string& pattern, int* deleted) override;
  int MakeDirectory(const std::string& path) override;
  int RemoveDirectory(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  std::optional<uint64_t> FileSize(const std::string& path) override;
  // Equal keys, or a pair made one file with Link.
  bool SameFile(const std::string& a, const std::string& b) override;
  // Every file gets an inode of its own when it is made; opening it for
  // writing makes a new state of it (size and modification time).
  std::optional<FileStamp> Identity(const std::string& path) override;
  // Not logged among the operations: it changes nothing.
  std::optional<std::string> ReadPart(const std::string& path, size_t count, bool from_end,
                                      FileStamp* stamp, int* error) override;
  int PinNames(const std::string& directory) override;
  int Repin(const std::string& path) override;
  int CreateExclusive(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  // An absolute path as it is; a relative one under current_directory.
  std::string HostLocation(const std::string& path) override;
  // Locks are kept in a set, so a second TryLock of a path held fails;
  // Hold makes a path held, as by another process.
  std::unique_ptr<FileLock> TryLock(const std::string& path, LockTarget target,
                                    int* error) override;
  void Hold(const std::string& path) { locks_.insert(Key(path)); }
  void Release(const std::string& path) { locks_.erase(Key(path)); }
  bool Held(const std::string& path) const { return locks_.count(Key(path)) > 0; }
  std::string current_directory = "C:\\UPLOAD";
  // A made or added directory is writable unless made read-only.
  int CheckWritableDirectory(const std::string& path) override;
  // 0, or what FailOn gave the directory.
  int CheckRoom(const std::string& path) override;

  // A new file, or new content for one: a new inode either way, as a
  // program that replaces a file whole gives it.
  void AddFile(const std::string& path, std::string content) {
    files_[Key(path)] = content;
    stamps_[Key(path)] = {1, ++last_inode_, 0, ++last_time_};
  }
  void AddDirectory(const std::string& path) { directories_.insert(Key(path)); }
  void MakeReadOnly(const std::string& path) { read_only_.insert(Key(path)); }
  // Makes `alias` name the same file as `path`, as a hard link would: the
  // alias gets the content now, and SameFile holds for the two.
  void Link(const std::string& path, const std::string& alias);
  bool Exists(const std::string& path) const { return files_.count(Key(path)) > 0; }
  // The content of a file; "" when there is none.
  std::string Content(const std::string& path) const;
  // Makes every operation on `path` fail with `error`.
  void FailOn(const std::string& path, int error) { failures_[Key(path)] = error; }
  // Makes every write to `path` (and the close after one) fail with
  // `error`, as a full disk does; opening it still works.
  void FailWritesOn(const std::string& path, int error) { write_failures_[Key(path)] = error; }

  // Keys of the files and directories there are now.
  std::vector<std::string> FileNames() const;
  const std::set<std::string>& directories() const { return directories_; }
  // Every operation done, in order, as "read X", "write X", "append X",
  // "sync X", "delete X", "delete-matching X", "mkdir X", "rmdir X",
  // "create X", "rename X Y", "lock X", "unlock X", "pin X", "repin X",
  // "room X".
  const std::vector<std::string>& operations() const { return operations_; }

  static std::string Key(const std::string& path);

 private:
  int FailureFor(const std::string& key) const;

  std::map<std::string, std::string> files_;
  std::map<std::string, FileStamp> stamps_;  // size filled in by Identity
  uint64_t last_inode_ = 0;
  int64_t last_time_ = 0;
  std::set<std::string> directories_;
  std::set<std::string> read_only_;
  std::map<std::string, int> failures_;
  std::map<std::string, int> write_failures_;
  std::set<std::pair<std::string, std::string>> links_;
  std::set<std::string> locks_;
  std::vector<std::string> operations_;
};

// Records command lines and lets the test act for the program.
class FakeProgramRunner : public ProgramRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };
  int Run(const std::string& program, const std::vector<std::string>& args,
          int* exit_status) override;

  const std::vector<Call>& calls() const { return calls_; }
  // The command line of every call ("/C" and the line): the line alone.
  std::vector<std::string> CommandLines() const;

  // Called for every command line, to write the files the program would.
  std::function<void(const std::string& command_line)> on_command;
  int start_error = 0;  // when set, Run fails with it
  // When it says so for a command line, the command runs (on_command) and
  // then counts as stopped at its time bound: Run returns ETIMEDOUT.
  std::function<bool(const std::string& command_line)> times_out;
  // The exit status of a command line that ran; 0 when unset.
  std::function<int(const std::string& command_line)> exit_status;

 private:
  std::vector<Call> calls_;
};

// Exit throws ExitCalled so a test can watch the process end.
struct ExitCalled {
  int status;
};
class FakeProcessControl : public ProcessControl {
 public:
  [[noreturn]] void Exit(int status) override {
    RunExitActions();
    throw ExitCalled{status};
  }
  bool StopRequested() override { return stop_requested; }
  // Counts the waits and calls on_sleep, which may end what is waited for.
  void Sleep(int milliseconds) override {
    slept_ms += milliseconds;
    if (on_sleep) on_sleep();
  }

  int ProcessId() override { return 4242; }  // names the quarantine's temporary TQ001092.TMP

  bool stop_requested = false;
  long slept_ms = 0;
  std::function<void()> on_sleep;
};

// A link that records every byte and fails from byte `fail_at` on.
class FakeCallerLink : public CallerLink {
 public:
  FakeCallerLink(std::string* sent, long fail_at) : sent_(sent), fail_at_(fail_at) {}
  bool Send(char c) override;

 private:
  std::string* sent_;
  long fail_at_;
  long count_ = 0;
};

class FakeSerialPorts : public SerialPorts {
 public:
  std::unique_ptr<CallerLink> Open(int port, const std::string& open_text,
                                   std::string* error) override;
  std::unique_ptr<CallerLink> OpenHandle(int handle, std::string* error) override;
  bool IsOpenHandle(int handle) override { return handle >= 0 && !closed_handles.count(handle); }
  std::vector<std::string> opened;  // "port open_text", or "handle N", of each open
  std::set<int> closed_handles;     // handles not open; every other from 0 is
  std::string sent;                 // every byte sent over any link
  long fail_at = -1;                // byte number from which sending fails
  std::string open_error;           // when set, Open fails with it
};

// All fakes together, with the Platform that the door takes.
struct FakePlatform {
  FakeFileSystem files;
  ListEnvironment environment{{}};
  FakeProgramRunner programs;
  MemoryScreen screen;
  FakeSerialPorts serial_ports;
  FakeProcessControl process;
  Platform platform{files, environment, programs, screen, serial_ports, process};
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_TESTING_FAKE_PLATFORM_H_
