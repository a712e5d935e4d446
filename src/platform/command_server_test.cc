// SPDX-License-Identifier: GPL-2.0-or-later
// The door's side of the command server, against the built tarnove-cmd.
#include "platform/command_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dospath/pinned_names.h"
#include "platform/file_system_host.h"
#include "util/output_status.h"

namespace tarnove {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs each case in a directory of its own, the server's commands too.
class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnove-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_NE(::getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd_), 0);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  char old_cwd_[PATH_MAX];
  int null_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
};

TEST_F(CommandServerTest, RunsLinesInTheCallersDirectoryAndOutlivesATimeBound) {
  CommandServer server(TARNOVE_BIN_DIR "/tarnove-cmd");
  int status = -1;
  EXPECT_EQ(server.Run("DIR > OUT.TXT", null_, null_, null_, -1, &status),
            CommandServer::Outcome::kRan);
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReadAll(dir_ + "/OUT.TXT").find(" Directory of "), std::string::npos);
  // A report that finds no room says so by its exit status.
  EXPECT_EQ(server.Run("DIR > \\DEV\\FULL", null_, null_, null_, -1, &status),
            CommandServer::Outcome::kRan);
  EXPECT_EQ(status, kOutputNotWrittenStatus);

  // Opening a FIFO that nobody writes blocks for ever: the bound kills it,
  // and the server goes on serving.
  ASSERT_EQ(::mkfifo((dir_ + "/IN.DAT").c_str(), 0600), 0);
  EXPECT_EQ(server.Run("DIR < IN.DAT", null_, null_, null_, 300),
            CommandServer::Outcome::kTimedOut);
  EXPECT_EQ(server.Run("COPY OUT.TXT AGAIN.TXT", null_, null_, null_),
            CommandServer::Outcome::kRan);
  EXPECT_EQ(ReadAll(dir_ + "/AGAIN.TXT"), ReadAll(dir_ + "/OUT.TXT"));
}

// A second "ended" for a line is skipped, not taken for the start of the
// next nor, when it comes after that start, for the next line's end: the
// next line still runs in the server. A server gone while its
// command runs leaves that command's end unknown: it counts as killed, and
// the door runs the lines after it itself.
TEST_F(CommandServerTest, RepliesOutOfTheOrdinary) {
  CommandServer server(TARNOVE_BIN_DIR "/tarnove-scripted-server");
  int out = ::open((dir_ + "/LINES.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  struct Step {
    const char* line;
    CommandServer::Outcome outcome;
  } steps[] = {
      {"TWICE", CommandServer::Outcome::kRan},     {"NEXT", CommandServer::Outcome::kRan},
      {"LATE", CommandServer::Outcome::kRan},      {"AFTER LATE", CommandServer::Outcome::kRan},
      {"VANISH", CommandServer::Outcome::kKilled}, {"AFTER", CommandServer::Outcome::kNotStarted},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(server.Run(step.line, null_, out, null_), step.outcome) << step.line;
  }
  ::close(out);
  EXPECT_EQ(ReadAll(dir_ + "/LINES.TXT"), "TWICE\nNEXT\nLATE\nAFTER LATE\nVANISH\n");
}

volatile sig_atomic_t stops_seen = 0;
void NoteStop(int) { stops_seen = stops_seen + 1; }

// A board ends a door by signalling its whole process group. The command
// in hand (here a comment rewrite, waiting for its comment) runs to its
// end all the same, and the server serves on.
TEST_F(CommandServerTest, ACommandOutlivesAStopSentToTheWholeGroup) {
  // An archive of no members: its end record alone.
  const std::string empty_zip("PK\x05\x06" + std::string(18, '\0'));
  std::ofstream(dir_ + "/EMPTY.ZIP", std::ios::binary) << empty_zip;
  ASSERT_EQ(::mkfifo((dir_ + "/COMMENT.TXT").c_str(), 0600), 0);
  // The signal below must reach only this test and what it started.
  if (::getpgrp() != ::getpid()) {
    ASSERT_EQ(::setpgid(0, 0), 0);
  }
  struct sigaction stop = {}, saved;
  stop.sa_handler = NoteStop;
  ASSERT_EQ(::sigaction(SIGTERM, &stop, &saved), 0);
  // A command that died would make the write below end the test.
  void (*saved_pipe)(int) = ::signal(SIGPIPE, SIG_IGN);

  CommandServer server(TARNOVE_BIN_DIR "/tarnove-cmd");
  CommandServer::Outcome outcome = CommandServer::Outcome::kNotStarted;
  std::thread command(
      [&] { outcome = server.Run("PKZIP -z EMPTY.ZIP < COMMENT.TXT", null_, null_, null_); });
  // The FIFO opens for writing once the command has it open for reading.
  int writer = -1;
  for (int waited = 0; writer < 0 && waited < 10000; ++waited) {
    writer = ::open((dir_ + "/COMMENT.TXT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) ::usleep(1000);
  }
  if (writer < 0) {
    // Opening it blocking lets the command, which has not come in ten
    // seconds, go on; it is a failure either way.
    ADD_FAILURE() << "the command never opened its input";
    writer = ::open((dir_ + "/COMMENT.TXT").c_str(), O_RDWR | O_CLOEXEC);
  }
  ASSERT_EQ(::kill(0, SIGTERM), 0);
  ::usleep(100 * 1000);
  EXPECT_EQ(::write(writer, "Tarnove", 7), 7);
  ::close(writer);
  command.join();
  ::sigaction(SIGTERM, &saved, nullptr);
  ::signal(SIGPIPE, saved_pipe);

  EXPECT_EQ(stops_seen, 1);
  EXPECT_EQ(outcome, CommandServer::Outcome::kRan);
  const std::string archive = ReadAll(dir_ + "/EMPTY.ZIP");
  EXPECT_EQ(archive.substr(archive.size() - 7), "Tarnove");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            2);  // no temporary file left beside it
  EXPECT_EQ(server.Run("DIR > OUT.TXT", null_, null_, null_), CommandServer::Outcome::kRan);
}

TEST_F(CommandServerTest, AProgramThatIsNoServerIsNotUsed) {
  CommandServer server("/bin/true");
  EXPECT_EQ(server.Run("DIR > OUT.TXT", null_, null_, null_), CommandServer::Outcome::kNotStarted);
  EXPECT_EQ(server.Run("DIR > OUT.TXT", null_, null_, null_), CommandServer::Outcome::kNotStarted);
  EXPECT_EQ(::access((dir_ + "/OUT.TXT").c_str(), F_OK), -1);
}

// Every served line reads the run's names as they stand: a name pinned by
// the door keeps its file when an upload lands ahead of it, names nothing
// once its file was replaced, and follows the file the door pins it to.
TEST_F(CommandServerTest, ServedLinesTakeTheRunsNames) {
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  };
  write("my game a.zip", "a");
  write("my game b.zip", "b");
  ::setenv(kPinnedNamesEntry, (dir_ + "/run/pinned-names").c_str(), 1);
  HostFileSystem files([](char) { return std::string(); });
  ASSERT_EQ(files.PinNames(""), 0);
  CommandServer server(TARNOVE_BIN_DIR "/tarnove-cmd");
  write("my game 0.zip", "a newcomer");
  EXPECT_EQ(server.Run("COPY MYGAME~2.ZIP B.OUT", null_, null_, null_),
            CommandServer::Outcome::kRan);
  EXPECT_EQ(ReadAll(dir_ + "/B.OUT"), "b");

  write("other", "another upload");
  ASSERT_EQ(::rename((dir_ + "/other").c_str(), (dir_ + "/my game b.zip").c_str()), 0);
  EXPECT_EQ(server.Run("COPY MYGAME~2.ZIP C.OUT", null_, null_, null_),
            CommandServer::Outcome::kRan);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/C.OUT"));
  EXPECT_FALSE(files.Identity("MYGAME~2.ZIP").has_value());

  ASSERT_EQ(files.Repin("MYGAME~2.ZIP"), 0);
  EXPECT_EQ(server.Run("COPY MYGAME~2.ZIP D.OUT", null_, null_, null_),
            CommandServer::Outcome::kRan);
  EXPECT_EQ(ReadAll(dir_ + "/D.OUT"), "another upload");
  ::unsetenv(kPinnedNamesEntry);
  SetPinnedNames({});
}

}  // namespace
}  // namespace tarnove
