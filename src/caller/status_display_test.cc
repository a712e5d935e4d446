// SPDX-License-Identifier: GPL-2.0-or-later
#include "caller/status_display.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_platform.h"

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

// Drives ShowLine and EchoForm against a fake platform and checks where a segment ends up: in the
// StatusBuffer, on the local screen and as bytes on the caller's link. Show passes text to
// ShowLine with the fixture's own s_, so the flags, palette and link a test needs must be set in
// s_.caller before the first Show. Tests on the base fixture run without a SerialLink and see the
// screen side only; the derived EchoTest opens a port so the echo can be compared too. Two tests
// swap in their own link to watch or break single sends.
class StatusDisplayTest : public testing::Test {
 protected:
  void Show(const std::string& text, LineColour colour, int line_end) {
    ShowLine(s_, text, colour, line_end);
  }
  // Must stay declared before s_: members are built in declaration order, and s_ takes
  // fake_.platform.
  FakePlatform fake_;
  RunState s_{fake_.platform};
};

TEST_F(StatusDisplayTest, LocalModeRedrawsEverySegmentInColourAndSendsNothing) {
  s_.caller.LocalMode = true;
  Show("Checking CRC -----=> ", LineColour::White, 0);
  Show("PASS", LineColour::Green, 1);
  Show("Virus Scan -------=> ", LineColour::White, 0);
  EXPECT_EQ(fake_.screen.Lines(), (Lines{"Checking CRC -----=> PASS", "Virus Scan -------=>"}));
  EXPECT_EQ(fake_.screen.ColourAt(0, 0), 15);
  // The heading is 21 characters long and fills columns 0 to 20, so column 21 holds the P of
  // "PASS".
  EXPECT_EQ(fake_.screen.ColourAt(0, 21), 10);
  // One clear per ShowLine: each call wipes the screen and writes the whole buffer again.
  EXPECT_EQ(fake_.screen.clear_count(), 3);
  EXPECT_EQ(fake_.screen.foreground(), kLightGrey);
  EXPECT_EQ(fake_.screen.background(), kBlack);
  EXPECT_TRUE(fake_.serial_ports.sent.empty());
  EXPECT_EQ(s_.StatusBuffer.size(), 3u);
}

TEST_F(StatusDisplayTest, NoColourWithoutAnsiOrLocalMode) {
  Show("PASS", LineColour::Green, 1);
  // With both flags off RedrawStatus sets no colour, so the text takes the one the screen already
  // has.
  EXPECT_EQ(fake_.screen.ColourAt(0, 0), kLightGrey);
}

TEST_F(StatusDisplayTest, EmptiedBufferStartsAFreshScreen) {
  s_.caller.LocalMode = true;
  Show("Tarnove File Test Utility 1.0", LineColour::White, 1);
  // Clears the buffer only; the title leaves the screen when the next Show redraws from what is
  // left.
  EmptyStatusBuffer(s_);
  Show(" ", LineColour::White, 1);
  Show("Checking File ----=> A.ZIP", LineColour::White, 1);
  EXPECT_EQ(fake_.screen.Lines(), (Lines{"", "Checking File ----=> A.ZIP"}));
}

TEST_F(StatusDisplayTest, MoreThan25SegmentsAllShowInOrder) {
  s_.caller.LocalMode = true;
  // More segments than a 25-line screen has rows: the buffer drops none, and the last redraw
  // writes all 40.
  for (int i = 1; i <= 40; ++i) Show("line " + std::to_string(i), LineColour::White, 1);
  Lines lines = fake_.screen.Lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 40");
}

TEST_F(StatusDisplayTest, EchoFormWrapsTheSegmentForTheCaller) {
  struct Case {
    bool ansi;
    LineColour colour;
    int line_end;
    const char* echo;
  } cases[] = {
      {true, LineColour::Green, 1, "\x1b[1;32;40mPASS\x1b[0m\n\r"},
      {true, LineColour::Red, 0, "\x1b[0;31;40mPASS\x1b[0m"},
      {false, LineColour::Green, 1, "PASS\n\r"},
      {false, LineColour::White, 0, "PASS"},
  };
  for (const Case& c : cases) {
    CallerConnection caller;
    caller.AnsiEnabled = c.ansi;
    // The plain cases leave the palette unfilled, as EchoForm reads it only when AnsiEnabled is
    // set.
    if (c.ansi) SetUpPalette(caller.Palette);
    EXPECT_EQ(EchoForm(caller, "PASS", c.colour, c.line_end), c.echo) << c.echo;
  }
  s_.caller.AnsiEnabled = true;
  SetUpPalette(s_.caller.Palette);
  Show("PASS", LineColour::Green, 1);
  EXPECT_EQ(s_.StatusBuffer.back().text, "PASS");  // the buffer keeps the plain text
}

TEST_F(StatusDisplayTest, TranscriptScreenGetsEachSegmentOnce) {
  class RecordingTranscript : public Screen {
   public:
    // Leaves a mark in the text, so a redraw on a transcript would fail the comparison below.
    void Clear() override { text += "<clear>"; }
    void SetColours(int, int) override {}
    void Write(std::string_view t) override { text += t; }
    void EndLine() override { text += "\n"; }
    bool IsTranscript() const override { return true; }
    std::string text;
  } transcript;
  Platform platform = fake_.platform;
  Platform with_transcript{platform.files, platform.environment,  platform.programs,
                           transcript,     platform.serial_ports, platform.process};
  // A state of its own, because s_ is tied to the fake screen, which is no transcript.
  RunState s(with_transcript);
  s.caller.LocalMode = true;
  for (auto [text, end] : {std::pair{"Checking CRC -----=> ", 0}, {"PASS", 1}, {"Next", 1}}) {
    ShowLine(s, text, LineColour::White, end);
  }
  // A full redraw would have repeated the heading with the second and third segments.
  EXPECT_EQ(transcript.text, "Checking CRC -----=> PASS\nNext\n");
}

// The echo to the caller.
class EchoTest : public StatusDisplayTest {
 protected:
  EchoTest() {
    std::string error;
    s_.caller.SerialLink = fake_.serial_ports.Open(1, "COM1:19200,N,8,1,CS,DS,CD", &error);
  }
  const std::string& sent() const { return fake_.serial_ports.sent; }
};

TEST_F(EchoTest, AnsiCallerGetsEachSegmentInItsColourWithItsOwnReset) {
  s_.caller.AnsiEnabled = true;
  SetUpPalette(s_.caller.Palette);
  Show("Checking CRC -----=> ", LineColour::White, 0);
  Show("PASS", LineColour::Green, 1);
  Show("FAIL", LineColour::Red, 1);
  Show("Too old", LineColour::Yellow, 0);
  Show(" ", LineColour::White, 1);
  // The reset comes before the line end, and a segment without a line end is still closed by its
  // own reset.
  EXPECT_EQ(sent(),
            "\x1b[1;37;40mChecking CRC -----=> \x1b[0m"
            "\x1b[1;32;40mPASS\x1b[0m\n\r"
            "\x1b[0;31;40mFAIL\x1b[0m\n\r"
            "\x1b[1;33;40mToo old\x1b[0m"
            "\x1b[1;37;40m \x1b[0m\n\r");
  // Colour on the local screen too, as the caller takes it.
  EXPECT_EQ(fake_.screen.ColourAt(1, 0), 12);
}

TEST_F(EchoTest, PlainCallerGetsTheTextAndLineEndsOnly) {
  Show("Checking CRC -----=> ", LineColour::White, 0);
  Show("PASS", LineColour::Green, 1);
  Show("No ZIP files found", LineColour::Red, 1);
  Show("last", LineColour::White, 0);
  EXPECT_EQ(sent(), "Checking CRC -----=> PASS\n\rNo ZIP files found\n\rlast");
  // An open link alone brings no colour: "PASS" was shown as Green but stays light grey.
  EXPECT_EQ(fake_.screen.ColourAt(0, 21), kLightGrey);
}

TEST_F(EchoTest, EachCharacterIsSentByItself) {
  class RecordingLink : public CallerLink {
   public:
    explicit RecordingLink(std::vector<std::string>* sends) : sends_(sends) {}
    bool Send(char c) override {
      sends_->push_back(std::string(1, c));
      return true;
    }

   private:
    std::vector<std::string>* sends_;
  };
  std::vector<std::string> sends;
  // Replaces the port opened by the constructor with one that keeps the sends apart; the fake's
  // `sent` is one joined string.
  s_.caller.SerialLink = std::make_unique<RecordingLink>(&sends);
  Show("OK", LineColour::Green, 1);
  EXPECT_EQ(sends, (std::vector<std::string>{"O", "K", "\n", "\r"}));
}

TEST_F(EchoTest, CallerWhoHangsUpGetsNothingMoreButTheScreenGoesOn) {
  // A link that drops one byte, as a line does when the caller hangs up,
  // and would take the next ones again.
  class DroppingLink : public CallerLink {
   public:
    explicit DroppingLink(std::string* sent) : sent_(sent) {}
    bool Send(char c) override {
      // Only the third call fails: "C" and "h" arrive, "e" is lost, and any later byte would be
      // accepted and show up in `received`.
      if (++calls_ == 3) return false;
      *sent_ += c;
      return true;
    }

   private:
    std::string* sent_;
    int calls_ = 0;
  };
  std::string received;
  s_.caller.SerialLink = std::make_unique<DroppingLink>(&received);
  Show("Checking File ----=> A.ZIP", LineColour::White, 1);
  Show("Checking CRC -----=> ", LineColour::White, 0);
  Show("PASS", LineColour::Green, 1);
  EXPECT_EQ(received, "Ch");
  // This flag makes EchoToCaller return at once for later segments, while RedrawStatus, which runs
  // before it, still shows them all.
  EXPECT_TRUE(s_.caller.echo_stopped);
  EXPECT_EQ(fake_.screen.Lines(),
            (Lines{"Checking File ----=> A.ZIP", "Checking CRC -----=> PASS"}));
}

TEST_F(EchoTest, NothingIsSentInLocalModeEvenWithAPortOpen) {
  // The link is open and the palette filled, so LocalMode is the one thing holding the bytes back.
  s_.caller.LocalMode = true;
  s_.caller.AnsiEnabled = true;
  SetUpPalette(s_.caller.Palette);
  Show("PASS", LineColour::Green, 1);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(fake_.screen.ColourAt(0, 0), 10);
}

// Uses the base fixture, so SerialLink is null and EchoToCaller must return before it reaches
// Send.
TEST_F(StatusDisplayTest, NoLinkOutsideLocalModeSendsNothing) {
  // Line 1 named no COM port: the title still shows before the run ends.
  Show("Tarnove File Test Utility 1.0", LineColour::White, 1);
  EXPECT_EQ(fake_.screen.Lines(), Lines{"Tarnove File Test Utility 1.0"});
}

}  // namespace
}  // namespace tarnove
