#include "caller/drop_file.h"

#include "caller/status_display.h"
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
  return number < s.DropFileLines.size() ? s.DropFileLines[number] : kMissing;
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
  s.LocalMode = true;
  s.DoorDir = s.ConfigDir;
  s.NodeSuffix = ".000";
  s.ActivityLogPath = s.DoorDir + "LOCAL.RUN";
}

namespace {

// Reads DropFilePath into DropFileLines; returns how many lines it has.
size_t ReadDropFileLines(RunState& s) {
  s.DropFileLines.assign(kDropFileSlots + 1, "");
  size_t count = 0;
  TextFileReader reader(s, s.DropFilePath);
  while (reader.HasLine()) {
    std::string line = reader.ReadLine();
    ++count;
    if (count <= kDropFileSlots) s.DropFileLines[count] = Trim(line);
  }
  return count;
}

// No usable drop file: local mode. A drop file the board wrote stays as it
// is; only the empty one the door made for the read goes again.
void LocalModeFromDropFile(RunState& s) {
  s.platform.screen.WriteLine(s.DropFilePath + " Not Found, Entering Local Mode");
  if (s.drop_file_created) DeleteFile(s, s.DropFilePath);
  EnterLocalMode(s);
}

// The node line goes into the temporary file names, so nothing but a
// plain node number may pass.
void TakeNodeNumber(RunState& s, size_t line_number) {
  const std::string& line = DropFileLine(s, line_number);
  if (!IsPlainNodeNumber(line)) {
    NoteStartUpProblem(s, s.DropFilePath + " line " + std::to_string(line_number) + " \"" + line +
                              "\" is no node number (1 to " + std::to_string(kMaxNodeNumberLength) +
                              " letters and digits)");
    return;
  }
  s.NodeSuffix = "." + NodeNumberText(line);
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
    NoteStartUpProblem(s, s.DropFilePath + " line 1 \"" + comm_type +
                              "\" names no comm type (0 local, 1 serial, 2 telnet)");
    return;
  }
  if (comm_type == "0") {
    s.LocalMode = true;
  } else if (!IsWholeNumber(DropFileLine(s, 2), 9)) {
    NoteStartUpProblem(
        s, s.DropFilePath + " line 2 \"" + DropFileLine(s, 2) + "\" names no comm handle");
    return;
  }
  if (TextToNumber(DropFileLine(s, 10)) >= 1) s.AnsiEnabled = true;
  TakeNodeNumber(s, 11);
  if (s.AnsiEnabled) SetUpPalette(s);
}

}  // namespace

void ReadDropFile(RunState& s) {
  if (s.door32) {
    ReadDoor32File(s);
    return;
  }
  if (ReadDropFileLines(s) <= kLocalModeLines) {
    LocalModeFromDropFile(s);
    return;
  }
  if (UpperCase(DropFileLine(s, 20)) == "GR") s.AnsiEnabled = true;
  TakeNodeNumber(s, 4);
  if (s.AnsiEnabled) SetUpPalette(s);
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
  if (s.door32) {
    if (s.LocalMode) return;
    std::string error;
    const int handle = static_cast<int>(TextToNumber(DropFileLine(s, 2)));
    s.SerialLink = s.platform.serial_ports.OpenHandle(handle, &error);
    if (!s.SerialLink) LinkFailed(s, error, s.DropFilePath + " line 2");
    return;
  }
  const std::string& port_line = DropFileLine(s, 1);
  if (!s.LocalMode && UpperCase(Left(port_line, 3)) != "COM") {
    NoteStartUpProblem(s, s.DropFilePath + " line 1 \"" + port_line + "\" names no COM port");
    return;
  }
  s.PortNumber = static_cast<int>(TextToNumber(Mid(port_line, 4, 4)));
  if (s.PortNumber > 2 || s.PortNumber < 0) s.PortNumber = 0;

  std::string open_text = SerialOpenText(s);
  if (s.PortNumber == 0) {
    s.LocalMode = true;
  } else {
    std::string error;
    s.SerialLink = s.platform.serial_ports.Open(s.PortNumber, open_text, &error);
    if (!s.SerialLink) LinkFailed(s, error, open_text);
  }
}

}  // namespace tarnove
