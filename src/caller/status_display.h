// SPDX-License-Identifier: GPL-2.0-or-later
// The status display on the local screen and its echo to the caller.
#ifndef TARNOVE_CALLER_STATUS_DISPLAY_H_
#define TARNOVE_CALLER_STATUS_DISPLAY_H_

#include <string>
#include <string_view>

#include "state/run_state.h"

namespace tarnove {

// The local colour number of a LineColour: 10, 12, 14, 15.
int LocalColourNumber(LineColour colour);

// Shows `text` as one new segment in `colour`; a `line_end` of 1 ends its
// display line. Redraws the local screen from the StatusBuffer (a
// transcript screen gets only the new segment) and sends the segment's
// EchoForm to the caller one byte at a time, each by itself. Nothing is
// sent in local mode, without a SerialLink, or once a send has failed (the
// caller hung up): the first failure sets echo_stopped for the rest of the
// run.
void ShowLine(RunState& s, std::string_view text, LineColour colour, int line_end);

// The form in which a segment reaches the caller: between the colour's
// escape text and the reset text of the AnsiPalette when AnsiEnabled, then
// LF and CR when `line_end` is 1.
std::string EchoForm(const CallerConnection& caller, std::string_view text, LineColour colour,
                     int line_end);

// Fills `palette`: escape, "[" and the parameter text of each colour.
void SetUpPalette(AnsiPalette& palette);

// Empties the StatusBuffer, so the next segment starts a fresh screen.
void EmptyStatusBuffer(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CALLER_STATUS_DISPLAY_H_
