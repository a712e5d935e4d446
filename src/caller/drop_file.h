// SPDX-License-Identifier: GPL-2.0-or-later
// The drop file DOOR.SYS and the serial link to the caller.
#ifndef TARNOVE_CALLER_DROP_FILE_H_
#define TARNOVE_CALLER_DROP_FILE_H_

#include <string>

#include "state/run_state.h"

namespace tarnove {

// The slots of DropFileLines: lines 1 to 50. Later lines are read and
// ignored.
constexpr int kDropFileSlots = 50;

// The longest node number a drop file may give.
constexpr size_t kMaxNodeNumberLength = 5;

// True for a plain node number: 1 to 5 letters and digits ("1", "07", "X").
bool IsPlainNodeNumber(const std::string& text);

// Local mode without a drop file: LocalMode, DoorDir set to ConfigDir, the
// log LOCAL.RUN there, NodeSuffix ".000".
void EnterLocalMode(RunState& s);

// Reads DropFilePath into DropFileLines (trimmed; a missing line is empty).
//
// DOOR.SYS: 18 lines or fewer give local mode: the "Not Found, Entering
// Local Mode" message on the local screen and EnterLocalMode; the drop file
// is deleted only when the door made it (drop_file_created). 19 lines or
// more give remote mode: AnsiEnabled when line 20 is "GR" in any case, and
// NodeSuffix "." and line 4 with zeros in front up to three digits of its
// value.
//
// DOOR32.SYS (door32): an empty file gives local mode as above. Line 1 is
// the comm type: 0 local mode (the log stays CALLERS.TMP beside the drop
// file), 1 serial or 2 telnet remote mode on the handle of line 2 (a whole
// number, or -1 for none: see OpenSerialLink);
// AnsiEnabled when line 10 is 1 or more; NodeSuffix from line 11.
//
// A node line that is no plain node number, a DOOR32.SYS comm type other
// than 0, 1 or 2, or a handle that is no whole number set startup_problem,
// naming the line. Fills the AnsiPalette when AnsiEnabled. A file that
// cannot be read or deleted ends the run. A drop file the board wrote is
// never changed.
void ReadDropFile(RunState& s);

// Checks drop-file line 1, then opens the SerialLink or switches LocalMode
// on, and sets PortNumber. Outside local mode, a line 1 that does not
// begin with "COM" sets startup_problem ("... line 1 ... names no COM
// port") and opens nothing. Port 0, a port above 2 or no digit as the 4th
// character switch LocalMode on. For a DOOR32.SYS outside local mode, the
// link is the handle of line 2; when that is -1 or no open descriptor, it
// is COM1 at the speed of line 3 if TARNOVE_COM1 is set, and otherwise
// startup_problem is set, naming line 2 (never the default device). A port
// or handle that cannot be opened ends the run.
void OpenSerialLink(RunState& s);

// The open text of the port: line 1, then line 5 when its value is above
// 2400 or else line 2, then ",N,8,1,CS,DS,CD".
std::string SerialOpenText(const RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CALLER_DROP_FILE_H_
