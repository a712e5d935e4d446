// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces that two processes share: descriptors passed over a socket,
// process descriptors waited on, private directories.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/clock.h"
#include "util/fd.h"
#include "util/fd_passing.h"
#include "util/file_io.h"
#include "util/private_dir.h"
#include "util/process_fd.h"

namespace tarnove {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct SocketPair {
  SocketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    a.Reset(ends[0]);
    b.Reset(ends[1]);
  }
  UniqueFd a, b;
};

TEST(FdPassingTest, DescriptorsArriveOwnedAndCloseOnExec) {
  SocketPair pair;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  const int sent[] = {read_end.get(), write_end.get()};
  ASSERT_EQ(SendWithFds(pair.a.get(), "line", sent), 4);

  char text[16];
  std::vector<UniqueFd> fds;
  bool truncated = true;
  ASSERT_EQ(ReceiveWithFds(pair.b.get(), text, sizeof text, 2, &fds, &truncated), 4);
  EXPECT_EQ(std::string(text, 4), "line");
  EXPECT_FALSE(truncated);
  ASSERT_EQ(fds.size(), 2u);
  for (const UniqueFd& fd : fds) EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // The same pipe, through the copies that came.
  ASSERT_TRUE(WriteAll(fds[1].get(), "x"));
  char byte = 0;
  EXPECT_EQ(ReadSome(read_end.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

TEST(FdPassingTest, WhatDoesNotFitIsTruncated) {
  struct Case {
    const char* name;
    size_t sent_fds;
    size_t room;
    size_t buffer;
  } const cases[] = {
      {"fits", 1, 1, 16},
      {"no descriptor", 0, 1, 16},
      {"more descriptors than room", 4, 1, 16},
      {"text longer than the buffer", 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    std::vector<int> sent(c.sent_fds, STDIN_FILENO);
    ASSERT_EQ(SendWithFds(pair.a.get(), "SCAN", sent), 4);
    char text[16];
    std::vector<UniqueFd> fds;
    bool truncated = false;
    ssize_t got = ReceiveWithFds(pair.b.get(), text, c.buffer, c.room, &fds, &truncated);
    EXPECT_EQ(got, static_cast<ssize_t>(std::min<size_t>(4, c.buffer)));
    bool fits = c.sent_fds <= c.room && c.buffer >= 4;
    EXPECT_EQ(truncated, !fits);
    if (fits) {
      EXPECT_EQ(fds.size(), c.sent_fds);
    }
  }
}

TEST(FdPassingTest, ClosedPeerAndTooManyDescriptors) {
  SocketPair pair;
  std::vector<int> too_many(kMaxPassedFds + 1, STDIN_FILENO);
  EXPECT_EQ(SendWithFds(pair.a.get(), "x", too_many), -1);
  EXPECT_EQ(errno, EINVAL);
  pair.a.Reset();
  char text[4];
  std::vector<UniqueFd> fds;
  bool truncated = false;
  EXPECT_EQ(ReceiveWithFds(pair.b.get(), text, sizeof text, 1, &fds, &truncated), 0);
  EXPECT_TRUE(fds.empty());
}

TEST(ProcessFdTest, WaitsUntilTheProcessEndsOrTheDeadline) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  UniqueFd process = OpenProcessFd(child);
  ASSERT_TRUE(process.valid());
  int64_t start = NowMilliseconds();
  EXPECT_FALSE(WaitForProcessFd(process.get(), start + 50));
  EXPECT_GE(NowMilliseconds() - start, 50);
  EXPECT_EQ(PollTimeout(start), 0);  // passed
  EXPECT_EQ(PollTimeout(-1), -1);    // none

  ASSERT_EQ(SignalProcessFd(process.get(), SIGKILL), 0);
  EXPECT_TRUE(WaitForProcessFd(process.get(), -1));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Reaped, the number is no process any more.
  EXPECT_FALSE(OpenProcessFd(child).valid());
}

TEST(PrivateDirTest, PathUnderTmpdirOrTmp) {
  auto no_blank = [](std::string_view path) { return path.find(' ') == std::string_view::npos; };
  struct Case {
    const char* tmpdir;
    size_t longest;
    bool check;
    const char* path;
  } const cases[] = {
      {"/var/tmp", 20, false, "/var/tmp/NAME"},
      {"/var/tmp///", 20, false, "/var/tmp/NAME"},
      {"/", 20, false, "/NAME"},
      {"", 20, false, "/tmp/NAME"},
      {"relative/tmp", 20, false, "/tmp/NAME"},
      {"/a/very/long/temporary/directory", 20, false, "/tmp/NAME"},
      {"/my tmp", 20, true, "/tmp/NAME"},
      {"/my tmp", 20, false, "/my tmp/NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    EXPECT_EQ(PrivateDirectoryPath(c.tmpdir, "NAME", c.longest,
                                   c.check ? static_cast<PathCheck>(no_blank) : nullptr),
              c.path);
  }
}

TEST(PrivateDirTest, OnlyADirectoryNobodyElseMayEnterIsPrivate) {
  std::string base = MakeNewPrivateDirectory("/tmp", "tarnove-util-", 64);
  ASSERT_THAT(base, StartsWith("/tmp/tarnove-util-"));
  struct stat status;
  ASSERT_EQ(::lstat(base.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  std::string reason;
  const std::string made = base + "/made";
  EXPECT_TRUE(MakePrivateDirectory(made, "the test's directory", &reason)) << reason;
  EXPECT_TRUE(MakePrivateDirectory(made, "the test's directory", &reason)) << reason;

  const std::string open = base + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  ::chmod(open.c_str(), 0755);
  EXPECT_FALSE(MakePrivateDirectory(open, "the test's directory", &reason));
  EXPECT_EQ(reason, "the test's directory " + open +
                        " is not a directory of this user's that only it may enter");

  const std::string link = base + "/link";
  ASSERT_EQ(::symlink(made.c_str(), link.c_str()), 0);
  EXPECT_FALSE(MakePrivateDirectory(link, "the test's directory", &reason));
  EXPECT_THAT(reason, HasSubstr("only it may enter"));

  EXPECT_FALSE(MakePrivateDirectory(base + "/no/such", "the test's directory", &reason));
  EXPECT_THAT(reason, StartsWith("cannot make the test's directory " + base + "/no/such: "));
  ASSERT_EQ(std::system(("rm -rf " + base).c_str()), 0);
}

}  // namespace
}  // namespace tarnove
