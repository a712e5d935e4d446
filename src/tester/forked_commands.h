// SPDX-License-Identifier: GPL-2.0-or-later
// How tarnove-test runs the command lines of its checks: one after another
// in one process forked from the tester itself, which runs each with
// tarnove-cmd's own code (RunInterpreter, the archive module loaded once
// before the fork, the same readers, SCAN and engine), so that a line costs
// neither a program start, nor the loading of the module, nor a process of
// its own. A reader that crashes on a hostile file takes only that process
// with it: the line was ended by a signal and the file could not be
// tested, as with a started tarnove-cmd, and the next line gets a process
// forked afresh.
//
// Each line gets what a process of its own would have given it: its
// directory and standard descriptors (put back after it), the process's
// memory bound as it was before the line, and no descriptor or heap that
// an earlier line left behind (a process that keeps either is let go after
// the line, and the next one is forked afresh).
#ifndef TARNOVE_TESTER_FORKED_COMMANDS_H_
#define TARNOVE_TESTER_FORKED_COMMANDS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dospath/listing_cache.h"
#include "platform/program_runner.h"
#include "util/fd.h"

namespace tarnove {

class ForkedCommands : public ProgramRunner {
 public:
  // `host` runs whatever is not forked here (another COMSPEC, and every
  // line when TARNOVE_COMMAND_SERVER is "0") and gives the time bound;
  // `listings` (the tester's file system's, which has listed the board's
  // directories by the first line) go to the lines' process with its first
  // line, which resolves the DOS paths of every later line through them and
  // what it lists itself. What the lines list is not handed back to the
  // tester: the directories of the copy change from line to line, and a
  // listing is kept only of a directory that has not changed for a while.
  ForkedCommands(HostProgramRunner& host, ListingCache& listings);
  // Lets the lines' process end; waits for none.
  ~ForkedCommands() override;
  ForkedCommands(const ForkedCommands&) = delete;
  ForkedCommands& operator=(const ForkedCommands&) = delete;

  // As HostProgramRunner::Run. "/C LINE" for tarnove-cmd runs in the
  // lines' process as tarnove-cmd's command server would run it: standard
  // input the tester's, standard output and error as set below, SIGTERM
  // and SIGINT blocked, a process group of its own, the whole group killed
  // past the time bound (the next line gets a new process); when no
  // process can be forked, the host starts tarnove-cmd for it.
  int Run(const std::string& program, const std::vector<std::string>& args,
          int* exit_status) override;

  // Whether `program` (as RunCommand names it) has its lines run here.
  bool Forks(const std::string& program);

  // Forks the lines' process ahead of the first line, so that it loads
  // the archive module while the tester goes on (reads its settings): the
  // tester never loads it. Every line has the module loaded, and rewrites
  // archives unflushed (PreloadArchiveModuleForPrivateCopies): the lines
  // work on private copies, which the tester flushes when it keeps one.
  // The first line a process gets brings the listings the tester has kept
  // by then (the board's directories), checked again before use there.
  void Prepare();

  // One body run in a forked process beside the lines, as a command is
  // (signals, group, time bound), on the descriptors given.
  struct Job {
    pid_t pid = -1;
    UniqueFd socket;  // the tester's end: the status comes over it
    int64_t deadline = 0;
  };
  // Starts `body`, whose return value is the exit status, with `out` and
  // `err` as its standard output and error: 0, or errno when it cannot be
  // forked.
  int Start(const std::function<int()>& body, int out, int err, Job* job);
  // Waits for it; the same returns as Run.
  int Finish(Job& job, int* exit_status);
  // Kills it (its whole group) and reaps it.
  void Kill(Job& job);

  // The process that runs the lines now; -1 when there is none (until
  // Prepare or the next line forks one). For a look from outside.
  pid_t lines_process() const { return server_.pid; }

  // As HostProgramRunner's, for both ways a line runs.
  void set_output_discarded(bool on);
  void set_errors_discarded(bool on);

 private:
  // Forks a process that runs `child` with its end of a new socket; 0 or
  // errno.
  int Fork(const std::function<void(int socket)>& child, Job* job);
  int ForkServer();
  // Waits for the line in the lines' process; the same returns as Run.
  int FinishLine(int64_t deadline, int* exit_status);
  void ReapEnded();
  // The standard descriptors of a line.
  int LineOutput();
  int LineErrors();

  HostProgramRunner& host_;
  ListingCache& listings_;
  bool output_discarded_ = false;
  bool errors_discarded_ = false;
  UniqueFd null_;
  std::map<std::string, bool> forks_;  // by program
  // The process that runs the lines, one after another, and whether it
  // has had the tester's listings.
  Job server_;
  bool server_has_listings_ = false;
  // The tester's ends of every socket open now, which no forked process
  // may keep.
  std::vector<int> sockets_;
  // Processes that told their end and are exiting, reaped later.
  std::vector<pid_t> ended_;
};

}  // namespace tarnove

#endif  // TARNOVE_TESTER_FORKED_COMMANDS_H_
