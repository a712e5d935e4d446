// SPDX-License-Identifier: GPL-2.0-or-later
#include "tester/forked_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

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

// tarnove-cmd's own lines run here, one after another, each in a process
// of its own forked ahead of it, in the directory the tester is in when
// the line comes; any other program is the host's.
TEST_F(ForkedCommandsTest, RunsTheInterpretersLines) {
  ForkedCommands commands(host_, listings_);
  commands.set_errors_discarded(true);
  EXPECT_TRUE(commands.Forks("\\COMMAND.COM"));
  EXPECT_FALSE(commands.Forks("/bin/sh"));
  e2e::WriteFile(temp_ / "GAME.TXT", "game");
  commands.Prepare();
  UniqueFd before = OpenFile(".", O_PATH | O_DIRECTORY);
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    int status = -1;
    const std::string report = "LIST" + std::to_string(i);
    EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "DIR > " + report}, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(e2e::ReadFile(temp_ / report).find("GAME     TXT"), std::string::npos)
        << e2e::ReadFile(temp_ / report);
  }
  int status = -1;
  EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "NOSUCH"}, &status), 0);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(::fchdir(before.get()), 0);
}

// The archive module loads on a thread while the tester goes on (here
// none is found beside the test: it loads nothing); the first fork waits
// for it, and a tester that ends before any fork waits for the thread.
TEST_F(ForkedCommandsTest, TheModuleLoadsAheadOnAThread) {
  {
    ForkedCommands commands(host_, listings_);
    commands.LoadModuleAhead();
  }
  ForkedCommands commands(host_, listings_);
  commands.set_errors_discarded(true);
  commands.LoadModuleAhead();
  ForkedCommands::Job job;
  ASSERT_EQ(commands.Start([] { return 5; }, STDOUT_FILENO, STDERR_FILENO, &job), 0);
  int status = -1;
  EXPECT_EQ(commands.Finish(job, &status), 0);
  EXPECT_EQ(status, 5);
  e2e::WriteFile(temp_ / "GAME.TXT", "game");
  commands.Prepare();
  UniqueFd before = OpenFile(".", O_PATH | O_DIRECTORY);
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  EXPECT_EQ(commands.Run("\\COMMAND.COM", {"/C", "DIR > LIST"}, &status), 0);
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
