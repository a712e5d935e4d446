// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

TEST(ScreenTest, TextTooLongForTheRestOfTheLineStartsOnTheNext) {
  MemoryScreen screen;
  screen.Write(std::string(70, 'a'));
  screen.Write("0123456789X");  // 11 characters, 10 columns left
  EXPECT_EQ(screen.Lines(), (Lines{std::string(70, 'a'), "0123456789X"}));
}

TEST(ScreenTest, TextThatFitsStaysOnTheLine) {
  MemoryScreen screen;
  screen.Write(std::string(70, 'a'));
  screen.Write("0123456789");
  screen.Write("b");
  EXPECT_EQ(screen.Lines(), (Lines{std::string(70, 'a') + "0123456789", "b"}));
}

TEST(ScreenTest, LongTextAtLineStartWrapsAtColumn80) {
  MemoryScreen screen;
  screen.Write(std::string(85, 'x'));
  screen.EndLine();
  screen.Write("y");
  EXPECT_EQ(screen.Lines(), (Lines{std::string(80, 'x'), "xxxxx", "y"}));
}

TEST(ScreenTest, ColoursAndClear) {
  MemoryScreen screen;
  screen.SetColours(10, -1);
  screen.Write("PASS");
  screen.SetColours(kLightGrey, kBlack);
  EXPECT_EQ(screen.ColourAt(0, 0), 10);
  EXPECT_EQ(screen.foreground(), kLightGrey);
  screen.Clear();
  EXPECT_TRUE(screen.Lines().empty());
  EXPECT_EQ(screen.clear_count(), 1);
  EXPECT_EQ(screen.history(), "PASS\f");
}

std::string Drain(int fd) {
  std::string all;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, n);
  return all;
}

TEST(ScreenTest, TerminalSequences) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    TerminalScreen screen(pipe_fds[1]);
    screen.Clear();
    screen.SetColours(12, -1);  // bright red
    screen.Write("F\x1b");
    screen.SetColours(kLightGrey, kBlack);
    screen.EndLine();
  }
  ::close(pipe_fds[1]);
  EXPECT_EQ(Drain(pipe_fds[0]), "\x1b[2J\x1b[H\x1b[91mF?\x1b[37;40m\r\n");
  ::close(pipe_fds[0]);
}

TEST(ScreenTest, TranscriptIsPlainText) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    TranscriptScreen screen(pipe_fds[1]);
    EXPECT_TRUE(screen.IsTranscript());
    screen.Clear();
    screen.SetColours(10, 0);
    screen.WriteLine("PASS");
  }
  ::close(pipe_fds[1]);
  EXPECT_EQ(Drain(pipe_fds[0]), "PASS\n");
  ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace tarnove
