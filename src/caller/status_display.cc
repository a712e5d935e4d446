// SPDX-License-Identifier: GPL-2.0-or-later
#include "caller/status_display.h"

#include "platform/screen.h"
#include "platform/serial.h"
#include "text/text.h"

namespace tarnove {

namespace {

int ColourIndex(LineColour colour) { return static_cast<int>(colour); }

void RedrawStatus(RunState& s) {
  Screen& screen = s.platform.screen;
  const bool coloured = s.caller.AnsiEnabled || s.caller.LocalMode;
  if (screen.IsTranscript()) {
    const StatusSegment& newest = s.StatusBuffer.back();
    screen.Write(newest.text);
    if (newest.line_end == 1) screen.EndLine();
    return;
  }
  screen.Clear();
  for (const StatusSegment& segment : s.StatusBuffer) {
    if (coloured) screen.SetColours(segment.colour, -1);
    screen.Write(segment.text);
    if (segment.line_end == 1) screen.EndLine();
  }
}

// Each byte goes by itself. No pacing read follows it: the host's kernel
// paces the line, so a port never reads busy here.
void EchoToCaller(CallerConnection& caller, std::string_view text, LineColour colour,
                  int line_end) {
  if (caller.LocalMode || !caller.SerialLink || caller.echo_stopped) return;
  for (char c : EchoForm(caller, text, colour, line_end)) {
    if (!caller.SerialLink->Send(c)) {
      // The caller has hung up: the uploads still get checked.
      caller.echo_stopped = true;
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

void ShowLine(RunState& s, std::string_view raw_text, LineColour colour, int line_end) {
  // Shown as it is written to a log: a name or report line of an upload's
  // can neither end a line nor drive the screen or the caller's terminal.
  const std::string text = EscapeControlBytes(raw_text);
  s.StatusBuffer.push_back({LocalColourNumber(colour), text, line_end});
  RedrawStatus(s);
  EchoToCaller(s.caller, text, colour, line_end);
  s.platform.screen.SetColours(kLightGrey, kBlack);
}

std::string EchoForm(const CallerConnection& caller, std::string_view text, LineColour colour,
                     int line_end) {
  std::string echo(text);
  if (caller.AnsiEnabled) {
    echo = caller.Palette.colours[ColourIndex(colour)] + echo + caller.Palette.reset;
  }
  if (line_end == 1) echo += "\n\r";
  return echo;
}

void SetUpPalette(AnsiPalette& palette) {
  static constexpr const char* kParameters[4] = {"1;32;40m", "0;31;40m", "1;33;40m", "1;37;40m"};
  for (int i = 0; i < 4; ++i) palette.colours[i] = std::string("\x1b[") + kParameters[i];
  palette.reset = "\x1b[0m";
}

void EmptyStatusBuffer(RunState& s) { s.StatusBuffer.clear(); }

}  // namespace tarnove
