// The status display on the local screen and its echo to the caller.
#ifndef TARNOVE_CALLER_STATUS_DISPLAY_H_
#define TARNOVE_CALLER_STATUS_DISPLAY_H_

#include "state/run_state.h"

namespace tarnove {

// The local colour number of a LineColour: 10, 12, 14, 15.
int LocalColourNumber(LineColour colour);

// Shows the ScratchLine as one new segment in `colour`; a `line_end` of 1
// ends its display line. Redraws the local screen from the StatusBuffer and
// sends the new segment to the caller. Leaves in the ScratchLine the form
// sent to the caller (colour texts around it when AnsiEnabled or LocalMode,
// plus LF CR when it ends its line outside local mode).
void ShowLine(RunState& s, LineColour colour, int line_end);

// Clears and redraws the local screen from the StatusBuffer (a transcript
// screen gets only the newest segment) and echoes the ScratchLine to the
// caller one byte at a time, each sent by itself. Nothing is sent in local
// mode, without a SerialLink, or once a send has failed (the caller hung
// up): the first failure sets echo_stopped for the rest of the run.
void RedrawStatus(RunState& s, int line_end);

// Fills the AnsiPalette: escape, "[" and the parameter text of each colour.
void SetUpPalette(RunState& s);

// Empties the StatusBuffer, so the next segment starts a fresh screen.
void EmptyStatusBuffer(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CALLER_STATUS_DISPLAY_H_
