#include "caller/status_display.h"

#include "platform/screen.h"
#include "platform/serial.h"

namespace tarnove {

namespace {

int ColourIndex(LineColour colour) { return static_cast<int>(colour); }

// Each byte goes by itself. No pacing read follows it: the host's kernel
// paces the line, so a port never reads busy here.
void EchoToCaller(RunState& s) {
  if (s.caller.LocalMode || !s.caller.SerialLink || s.caller.echo_stopped) return;
  for (char c : s.ScratchLine) {
    if (!s.caller.SerialLink->Send(c)) {
      // The caller has hung up: the uploads still get checked.
      s.caller.echo_stopped = true;
      return;
    }
  }
}

}  // namespace

int LocalColourNumber(LineColour colour) {
  switch (colour) {
    case LineColour::Green:
      return 10;
    case LineColour::Red:
      return 12;
    case LineColour::Yellow:
      return 14;
    case LineColour::White:
      return 15;
  }
  return 15;
}

void ShowLine(RunState& s, LineColour colour, int line_end) {
  s.StatusBuffer.push_back({LocalColourNumber(colour), s.ScratchLine, line_end});
  if (s.caller.AnsiEnabled || s.caller.LocalMode) {
    s.ScratchLine =
        s.caller.Palette.colours[ColourIndex(colour)] + s.ScratchLine + s.caller.Palette.reset;
  }
  RedrawStatus(s, line_end);
}

void RedrawStatus(RunState& s, int line_end) {
  Screen& screen = s.platform.screen;
  const bool coloured = s.caller.AnsiEnabled || s.caller.LocalMode;
  if (screen.IsTranscript()) {
    if (!s.StatusBuffer.empty()) {
      const StatusSegment& newest = s.StatusBuffer.back();
      screen.Write(newest.text);
      if (newest.line_end == 1) screen.EndLine();
    }
  } else {
    screen.Clear();
    for (const StatusSegment& segment : s.StatusBuffer) {
      if (coloured) screen.SetColours(segment.colour, -1);
      screen.Write(segment.text);
      if (segment.line_end == 1) screen.EndLine();
    }
  }
  if (!s.caller.LocalMode) {
    if (line_end == 1) s.ScratchLine += "\n\r";
    EchoToCaller(s);
  }
  screen.SetColours(kLightGrey, kBlack);
}

void SetUpPalette(RunState& s) {
  static constexpr const char* kParameters[4] = {"1;32;40m", "0;31;40m", "1;33;40m", "1;37;40m"};
  for (int i = 0; i < 4; ++i) s.caller.Palette.colours[i] = std::string("\x1b[") + kParameters[i];
  s.caller.Palette.reset = "\x1b[0m";
}

void EmptyStatusBuffer(RunState& s) { s.StatusBuffer.clear(); }

}  // namespace tarnove
