// The drop file DOOR.SYS and the serial link to the caller.
#ifndef TARNOVE_CALLER_DROP_FILE_H_
#define TARNOVE_CALLER_DROP_FILE_H_

#include "run/run_state.h"

namespace tarnove {

// Reads DropFilePath: 18 lines or fewer give local mode (message, drop file
// deleted, DoorDir and the log moved to ConfigDir, NodeSuffix ".000");
// otherwise remote mode with AnsiEnabled from line 20 and NodeSuffix from
// line 4.
void ReadDropFile(RunState& s);

// Checks drop-file line 1, then opens the SerialLink or switches LocalMode
// on, and sets PacingPort. Sets ArchiveFailed when, outside local mode,
// line 1 names no COM port.
void OpenSerialLink(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CALLER_DROP_FILE_H_
