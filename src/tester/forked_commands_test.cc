// SPDX-License-Identifier: GPL-2.0-or-later
#include "tester/forked_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/program_runner.h"
#include "testing/e2e.h"
#include "util/clock.h"
#include "util/process_fd.h"

namespace tarnove {
namespace {

class ForkedCommandsTest : public ::testing::Test {
 protected:
  e2e::TempDir temp_;
  HostProgramRunner host_;
  ListingCache listings_;
};

// The descriptors of process `pid`, each with what it leads to.
std::map<std::string, std::string> DescriptorsOf(pid_t pid) {
  std::map<std::string, std::string> open;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    open[entry.path().filename()] = std::filesystem::read_symlink(entry.path(), error).string();
  }
  return open;
}

rlimit DataLimitOf(pid_t pid) {
  rlimit limit{};
  EXPECT_EQ(::prlimit(pid, RLIMIT_DATA, nullptr, &limit), 0);
  return limit;
}

// "DIR > PIPE" run on a thread of its own, held up writing its listing to
// the FIFO PIPE (a pipe of one page, and a listing of more) until Finish
// reads it: the lines' process can be looked at, and hit, mid-line.
class HeldLine {
 public:
  HeldLine(ForkedCommands& commands, const std::string& dir) : dir_(dir) {
    const std::string fifo = dir + "/PIPE";
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pipe_ = OpenFile(fifo, O_RDONLY | O_NONBLOCK);
    EXPECT_TRUE(pipe_.valid());
    EXPECT_GE(::fcntl(pipe_.get(), F_SETPIPE_SZ, 4096), 4096);
    for (int i = 0; i < 200; ++i) e2e::WriteFile(dir + "/FILE" + std::to_string(i) + ".TXT", "");
    line_ = std::thread([&] {
      result_ = commands.Run("\\COMMAND.COM", {"/C", "DIR > PIPE"}, &status_);
    });
    pollfd ready{pipe_.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 10000), 1) << "the line never wrote";
  }
  ~HeldLine() {
    if (line_.joinable()) line_.join();
  }

  // Reads the listing to its end (or, not `drain`ed, leaves the line held
  // up), and the line's returns.
  void Finish(int* result, int* status, bool drain = true) {
    char buffer[4096];
    while (drain) {
      pollfd ready{pipe_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) break;
      const ssize_t n = ::read(pipe_.get(), buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
    line_.join();
    *result = result_;
    *status = status_;
  }

 private:
  std::string dir_;
  UniqueFd pipe_;
  std::thread line_;
  int result_ = -1;
  int status_ = -1;
};

// tarnove-cmd's own lines run here, one after another, all in one process
// forked ahead of the first, each in the directory the tester is in when
// the line comes; any other program is the host's.
TEST_F(ForkedCommandsTest, RunsTheInterpretersLines) {
  ForkedCommands commands(host_, listings_);
  commands.set_errors_discarded(true);
  EXPECT_TRUE(commands.Forks("\\COMMAND.COM"));
  EXPECT_FALSE(commands.Forks("/bin/sh"));
  e2e::WriteFile(temp_ / "GAME.TXT", "game");
  commands.Prepare();
  const pid_t lines = commands.lines_process();
  ASSERT_GT(lines, 0);
  UniqueFd before = OpenFile(".", O_PATH | O_DIRECTORY);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string dir = temp_ / ("D" + std::to_string(i));
    std::filesystem::create_directory(dir);
    e2e::WriteFile(dir + "/GAME" + std::to_string(i) + ".TXT", "game");
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    int status = -1;
    EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "DIR > LIST"}, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(e2e::ReadFile(dir + "/LIST").find("GAME" + std::to_string(i) + "    TXT"),
              std::string::npos)
        << e2e::ReadFile(dir + "/LIST");
  }
  int status = -1;
  EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "NOSUCH"}, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(commands.lines_process(), lines);
  ASSERT_EQ(::fchdir(before.get()), 0);
}

// What a line changes in the process it shares stays with that line: its
// redirections are undone and nothing it opened is left open; a memory
// bound it set (the archive commands lower the soft limit for the process)
// is put back, and a process whose bound cannot be put back (a lowered
// hard limit) is let go after the line, the next one getting a new one.
TEST_F(ForkedCommandsTest, ALineLeavesNothingToTheNext) {
  ForkedCommands commands(host_, listings_);
  commands.set_errors_discarded(true);
  commands.Prepare();
  UniqueFd before = OpenFile(".", O_PATH | O_DIRECTORY);
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  int result = -1, status = -1;
  ASSERT_EQ(commands.Run("\\COMMAND.COM", {"/C", "DIR > LIST"}, &status), 0);
  const pid_t lines = commands.lines_process();
  const std::map<std::string, std::string> idle = DescriptorsOf(lines);
  const rlimit limit = DataLimitOf(lines);
  ASSERT_EQ(idle.count("1"), 1u);
  {
    HeldLine held(commands, temp_.path());
    EXPECT_EQ(DescriptorsOf(lines)["1"], temp_ / "PIPE") << "the redirection is not in place";
    rlimit lowered = limit;
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t{1} << 30);
    ASSERT_EQ(::prlimit(lines, RLIMIT_DATA, &lowered, nullptr), 0);
    held.Finish(&result, &status);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(commands.lines_process(), lines);
  EXPECT_EQ(DescriptorsOf(lines), idle);
  EXPECT_EQ(DataLimitOf(lines).rlim_cur, limit.rlim_cur);

  {
    HeldLine held(commands, temp_.path());
    const rlim_t bound = std::min<rlim_t>(limit.rlim_max - 1, rlim_t{1} << 30);
    rlimit lowered{bound, bound};
    ASSERT_EQ(::prlimit(lines, RLIMIT_DATA, &lowered, nullptr), 0);
    held.Finish(&result, &status);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "DIR > LIST"}, &status), 0);
  EXPECT_EQ(status, 0);
  const pid_t next = commands.lines_process();
  EXPECT_NE(next, lines);
  EXPECT_EQ(DataLimitOf(next).rlim_max, limit.rlim_max);
  ASSERT_EQ(::fchdir(before.get()), 0);
}

// A line whose process crashes (a reader on a hostile file) or runs past
// its time bound fails as a killed command does, and takes no later line
// with it: the next one runs in a process forked afresh.
TEST_F(ForkedCommandsTest, ALineThatTakesItsProcessFailsAloneClosed) {
  ::setenv("TARNOVE_COMMAND_TIMEOUT", "1", 1);
  HostProgramRunner host;
  ::unsetenv("TARNOVE_COMMAND_TIMEOUT");
  UniqueFd before = OpenFile(".", O_PATH | O_DIRECTORY);
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  for (bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "a crash" : "past the time bound");
    ForkedCommands commands(host, listings_);
    commands.set_errors_discarded(true);
    commands.Prepare();
    const pid_t lines = commands.lines_process();
    ASSERT_GT(lines, 0);
    UniqueFd lines_fd = OpenProcessFd(lines);
    int result = -1, status = -1;
    {
      HeldLine held(commands, temp_.path());
      if (crash) {
        const rlimit no_core{0, 0};
        ASSERT_EQ(::prlimit(lines, RLIMIT_CORE, &no_core, nullptr), 0);
        ASSERT_EQ(::kill(lines, SIGSEGV), 0);
      }
      held.Finish(&result, &status, /*drain=*/crash);
    }
    EXPECT_EQ(result, crash ? kCommandKilled : ETIMEDOUT);
    EXPECT_TRUE(WaitForProcessFd(lines_fd.get(), NowMilliseconds() + 10000));
    EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "DIR > LIST"}, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(e2e::ReadFile(temp_ / "LIST").find("FILE0    TXT"), std::string::npos);
    EXPECT_NE(commands.lines_process(), lines);
  }
  ASSERT_EQ(::fchdir(before.get()), 0);
}

// The lines' process is forked first of all (a tester that ends before
// any line lets it go), and jobs forked after it run beside it; the
// listings the tester keeps by its first line go with that line.
TEST_F(ForkedCommandsTest, TheLinesProcessComesFirstAndJobsRunBesideIt) {
  {
    ForkedCommands commands(host_, listings_);
    commands.Prepare();
    EXPECT_GT(commands.lines_process(), 0);
  }
  ForkedCommands commands(host_, listings_);
  commands.set_errors_discarded(true);
  commands.Prepare();
  ForkedCommands::Job job;
  ASSERT_EQ(commands.Start([] { return 5; }, STDOUT_FILENO, STDERR_FILENO, &job), 0);
  int status = -1;
  EXPECT_EQ(commands.Finish(job, &status), 0);
  EXPECT_EQ(status, 5);
  const std::string dir = temp_ / "GAMES";
  std::filesystem::create_directory(dir);
  e2e::WriteFile(dir + "/GAME.TXT", "game");
  Listing scratch;
  ASSERT_NE(listings_.Get(temp_.path(), &scratch), nullptr);
  UniqueFd before = OpenFile(".", O_PATH | O_DIRECTORY);
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "DIR GAMES > LIST"}, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_NE(e2e::ReadFile(temp_ / "LIST").find("GAME     TXT"), std::string::npos);
  ASSERT_EQ(::fchdir(before.get()), 0);
}

// A command's process leads a group of its own, with the signals that stop
// the tester blocked, as a started tarnove-cmd does; what it returns is
// its exit status, and what it never tells is read from how it ended.
TEST_F(ForkedCommandsTest, EndsOfAForkedBody) {
  ForkedCommands commands(host_, listings_);
  struct Case {
    const char* what;
    int (*body)();
    int result;
    int status;
  } cases[] = {
      {"as a command",
       [] {
         sigset_t blocked;
         ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
         return sigismember(&blocked, SIGTERM) && sigismember(&blocked, SIGINT) &&
                        ::getpgrp() == ::getpid()
                    ? 7
                    : 1;
       },
       0, 7},
      {"a crash",
       [] {
         const rlimit no_core{0, 0};
         ::setrlimit(RLIMIT_CORE, &no_core);
         return std::raise(SIGSEGV);
       },
       kCommandKilled, 0},
      {"an exit it never tells", []() -> int { ::_exit(3); }, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForkedCommands::Job job;
    ASSERT_EQ(commands.Start(c.body, STDOUT_FILENO, STDERR_FILENO, &job), 0);
    int status = -1;
    EXPECT_EQ(commands.Finish(job, &status), c.result);
    EXPECT_EQ(status, c.status);
  }
}

// Past the time bound the command is killed with everything it started.
TEST_F(ForkedCommandsTest, PastItsTimeBoundTheWholeGroupIsKilled) {
  ::setenv("TARNOVE_COMMAND_TIMEOUT", "1", 1);
  HostProgramRunner host;
  ::unsetenv("TARNOVE_COMMAND_TIMEOUT");
  ForkedCommands commands(host, listings_);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ForkedCommands::Job job;
  ASSERT_EQ(commands.Start(
                [&] {
                  pid_t helper = ::fork();
                  if (helper == 0) {
                    ::pause();
                    ::_exit(0);
                  }
                  (void)!::write(pipe_fds[1], &helper, sizeof helper);
                  ::pause();
                  return 0;
                },
                STDOUT_FILENO, STDERR_FILENO, &job),
            0);
  pid_t helper = -1;
  ASSERT_EQ(::read(pipe_fds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  UniqueFd helper_fd = OpenProcessFd(helper);
  ASSERT_TRUE(helper_fd.valid());
  const auto start = std::chrono::steady_clock::now();
  int status = -1;
  EXPECT_EQ(commands.Finish(job, &status), ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(WaitForProcessFd(helper_fd.get(), NowMilliseconds() + 10000))
      << "what the command started is left running";
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace tarnove
