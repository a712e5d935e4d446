// SPDX-License-Identifier: GPL-2.0-or-later
#include "caller/drop_file.h"

#include "caller/status_display.h"
#include "platform/environment.h"
#include "platform/fatal.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "state/door_files.h"
#include "state/run_state.h"
#include "text/text.h"

namespace tarnove {

namespace {

constexpr size_t kLocalModeLines = 18;

const std::string& DropFileLine(const RunState& s, size_t number) {
  static const std::string kMissing;
  return number < s.caller.DropFileLines.size() ? s.caller.DropFileLines[number] : kMissing;
}

// The drop file's node number with zeros in front up to three digits. The
// value decides, the zeros go in front of the text: "07" gives "0007".
std::string NodeNumberText(const std::string& line) {
  double value = TextToNumber(line);
  std::string text = line;
  if (value < 100) text = "0" + text;
  if (value < 10) text = "0" + text;
  return text;
}

}  // namespace

bool IsPlainNodeNumber(const std::string& text) {
  if (text.empty() || text.size() > kMaxNodeNumberLength) return false;
  for (char c : text) {
    const bool letter_or_digit =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter_or_digit) return false;
  }
  return true;
}

void EnterLocalMode(RunState& s) {
  s.caller.LocalMode = true;
  s.settings.DoorDir = s.settings.ConfigDir;
  s.settings.NodeSuffix = ".000";
  s.settings.ActivityLogPath = s.settings.DoorDir + "LOCAL.RUN";
}

namespace {

// Reads DropFilePath into DropFileLines; returns how many lines it has.
size_t ReadDropFileLines(RunState& s) {
  s.caller.DropFileLines.assign(kDropFileSlots + 1, "");
  size_t count = 0;
  TextFileReader reader(s, s.settings.DropFilePath);
  while (reader.HasLine()) {
    std::string line = reader.ReadLine();
    ++count;
    if (count <= kDropFileSlots) s.caller.DropFileLines[count] = Trim(line);
  }
  return count;
}

// No usable drop file: local mode. A drop file the board wrote stays as it
// is; only the empty one the door made for the read goes again.
void LocalModeFromDropFile(RunState& s) {
  s.platform.screen.WriteLine(s.settings.DropFilePath + " Not Found, Entering Local Mode");
  if (s.settings.drop_file_created) DeleteFile(s, s.settings.DropFilePath);
  EnterLocalMode(s);
}

// The node line goes into the temporary file names, so nothing but a
// plain node number may pass.
void TakeNodeNumber(RunState& s, size_t line_number) {
  const std::string& line = DropFileLine(s, line_number);
  if (!IsPlainNodeNumber(line)) {
    NoteStartUpProblem(s, s.settings.DropFilePath + " line " + std::to_string(line_number) + " \"" +
                              line + "\" is no node number (1 to " +
                              std::to_string(kMaxNodeNumberLength) + " letters and digits)");
    return;
  }
  s.settings.NodeSuffix = "." + NodeNumberText(line);
}

bool IsWholeNumber(const std::string& text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return false;
  return text.find_first_not_of("0123456789") == std::string::npos;
}

// DOOR32.SYS: 1 comm type (0 local, 1 serial, 2 telnet), 2 comm handle,
// 10 emulation (0 ASCII, 1 ANSI and up), 11 node number.
void ReadDoor32File(RunState& s) {
  if (ReadDropFileLines(s) == 0) {
    LocalModeFromDropFile(s);
    return;
  }
  const std::string& comm_type = DropFileLine(s, 1);
  if (comm_type != "0" && comm_type != "1" && comm_type != "2") {
    NoteStartUpProblem(s, s.settings.DropFilePath + " line 1 \"" + comm_type +
                              "\" names no comm type (0 local, 1 serial, 2 telnet)");
    return;
  }
  // -1 is a board's way of passing no handle (ENiGMA, Synchronet's
  // Standard I/O doors): TARNOVE_COM1 says where the caller is then.
  if (comm_type == "0") {
    s.caller.LocalMode = true;
  } else if (DropFileLine(s, 2) != "-1" && !IsWholeNumber(DropFileLine(s, 2), 9)) {
    NoteStartUpProblem(
        s, s.settings.DropFilePath + " line 2 \"" + DropFileLine(s, 2) + "\" names no comm handle");
    return;
  }
  if (TextToNumber(DropFileLine(s, 10)) >= 1) s.caller.AnsiEnabled = true;
  TakeNodeNumber(s, 11);
  if (s.caller.AnsiEnabled) SetUpPalette(s.caller.Palette);
}

}  // namespace

void ReadDropFile(RunState& s) {
  if (s.settings.door32) {
    ReadDoor32File(s);
    return;
  }
  if (ReadDropFileLines(s) <= kLocalModeLines) {
    LocalModeFromDropFile(s);
    return;
  }
  if (UpperCase(DropFileLine(s, 20)) == "GR") s.caller.AnsiEnabled = true;
  TakeNodeNumber(s, 4);
  if (s.caller.AnsiEnabled) SetUpPalette(s.caller.Palette);
}

std::string SerialOpenText(const RunState& s) {
  const std::string& locked_speed = DropFileLine(s, 5);
  const std::string& speed = TextToNumber(locked_speed) > 2400 ? locked_speed : DropFileLine(s, 2);
  return DropFileLine(s, 1) + speed + kOpenTextLineSettings;
}

namespace {

[[noreturn]] void LinkFailed(RunState& s, const std::string& error, const std::string& what) {
  // The message is what the sysop sees; what the host said goes with the
  // detail.
  size_t colon = error.find(": ");
  std::string message = error.substr(0, colon);
  if (message.empty()) message = "Device unavailable";
  std::string detail = colon == std::string::npos ? "" : error.substr(colon + 2);
  Fatal(s.platform.screen, s.platform.process, message, what + ": " + detail);
}

}  // namespace

void OpenSerialLink(RunState& s) {
  if (s.settings.door32) {
    if (s.caller.LocalMode) return;
    std::string error;
    SerialPorts& ports = s.platform.serial_ports;
    const std::string& handle_line = DropFileLine(s, 2);
    const int handle = static_cast<int>(TextToNumber(handle_line));
    if (handle >= 0 && ports.IsOpenHandle(handle)) {
      s.caller.SerialLink = ports.OpenHandle(handle, &error);
      if (!s.caller.SerialLink) LinkFailed(s, error, s.settings.DropFilePath + " line 2");
      return;
    }
    // No handle to use: only a port the sysop named will do. The default
    // device would send a caller's session to whatever line is there.
    if (!SerialPortNamed(s.platform.environment, 1)) {
      NoteStartUpProblem(s, s.settings.DropFilePath + " line 2 \"" + handle_line +
                                "\" names no open comm handle; set TARNOVE_COM1 (stdio, fd:N, "
                                "tcp:HOST:PORT or a device)");
      return;
    }
    s.caller.PortNumber = 1;
    const std::string open_text = "COM1:" + DropFileLine(s, 3) + kOpenTextLineSettings;
    s.caller.SerialLink = ports.Open(1, open_text, &error);
    if (!s.caller.SerialLink) LinkFailed(s, error, open_text);
    return;
  }
  const std::string& port_line = DropFileLine(s, 1);
  if (!s.caller.LocalMode && UpperCase(Left(port_line, 3)) != "COM") {
    NoteStartUpProblem(s,
                       s.settings.DropFilePath + " line 1 \"" + port_line + "\" names no COM port");
    return;
  }
  s.caller.PortNumber = static_cast<int>(TextToNumber(Mid(port_line, 4, 4)));
  if (s.caller.PortNumber > 2 || s.caller.PortNumber < 0) s.caller.PortNumber = 0;

  std::string open_text = SerialOpenText(s);
  if (s.caller.PortNumber == 0) {
    s.caller.LocalMode = true;
  } else {
    std::string error;
    s.caller.SerialLink = s.platform.serial_ports.Open(s.caller.PortNumber, open_text, &error);
    if (!s.caller.SerialLink) LinkFailed(s, error, open_text);
  }
}

}  // namespace tarnove
