#include "caller/status_display.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_platform.h"

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

class StatusDisplayTest : public testing::Test {
 protected:
  void Show(const std::string& text, LineColour colour, int line_end) {
    s_.ScratchLine = text;
    ShowLine(s_, colour, line_end);
  }
  FakePlatform fake_;
  RunState s_{fake_.platform};
};

TEST_F(StatusDisplayTest, LocalModeRedrawsEverySegmentInColourAndSendsNothing) {
  s_.LocalMode = true;
  Show("Checking CRC -----=> ", LineColour::White, 0);
  Show("PASS", LineColour::Green, 1);
  Show("Virus Scan -------=> ", LineColour::White, 0);
  EXPECT_EQ(fake_.screen.Lines(), (Lines{"Checking CRC -----=> PASS", "Virus Scan -------=>"}));
  EXPECT_EQ(fake_.screen.ColourAt(0, 0), 15);
  EXPECT_EQ(fake_.screen.ColourAt(0, 21), 10);
  EXPECT_EQ(fake_.screen.clear_count(), 3);
  EXPECT_EQ(fake_.screen.foreground(), kLightGrey);
  EXPECT_EQ(fake_.screen.background(), kBlack);
  EXPECT_TRUE(fake_.serial_ports.sent.empty());
  EXPECT_EQ(s_.StatusBuffer.size(), 3u);
}

TEST_F(StatusDisplayTest, NoColourWithoutAnsiOrLocalMode) {
  Show("PASS", LineColour::Green, 1);
  EXPECT_EQ(fake_.screen.ColourAt(0, 0), kLightGrey);
}

TEST_F(StatusDisplayTest, EmptiedBufferStartsAFreshScreen) {
  s_.LocalMode = true;
  Show("Tarnove File Test Utility 1.0", LineColour::White, 1);
  EmptyStatusBuffer(s_);
  Show(" ", LineColour::White, 1);
  Show("Checking File ----=> A.ZIP", LineColour::White, 1);
  EXPECT_EQ(fake_.screen.Lines(), (Lines{"", "Checking File ----=> A.ZIP"}));
}

TEST_F(StatusDisplayTest, MoreThan25SegmentsAllShowInOrder) {
  s_.LocalMode = true;
  for (int i = 1; i <= 40; ++i) Show("line " + std::to_string(i), LineColour::White, 1);
  Lines lines = fake_.screen.Lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 40");
}

TEST_F(StatusDisplayTest, ScratchLineKeepsTheCallersForm) {
  s_.AnsiEnabled = true;
  SetUpPalette(s_);
  Show("PASS", LineColour::Green, 1);
  EXPECT_EQ(s_.ScratchLine, "\x1b[1;32;40mPASS\x1b[0m\n\r");
  EXPECT_EQ(s_.StatusBuffer.back().text, "PASS");
}

TEST_F(StatusDisplayTest, TranscriptScreenGetsEachSegmentOnce) {
  class RecordingTranscript : public Screen {
   public:
    void Clear() override { text += "<clear>"; }
    void SetColours(int, int) override {}
    void Write(std::string_view t) override { text += t; }
    void EndLine() override { text += "\n"; }
    bool IsTranscript() const override { return true; }
    std::string text;
  } transcript;
  Platform platform = fake_.platform;
  Platform with_transcript{platform.files,        platform.environment, platform.programs,
                           transcript,            platform.serial_ports, platform.ports,
                           platform.process};
  RunState s(with_transcript);
  s.LocalMode = true;
  for (auto [text, end] : {std::pair{"Checking CRC -----=> ", 0}, {"PASS", 1}, {"Next", 1}}) {
    s.ScratchLine = text;
    ShowLine(s, LineColour::White, end);
  }
  EXPECT_EQ(transcript.text, "Checking CRC -----=> PASS\nNext\n");
}

}  // namespace
}  // namespace tarnove
