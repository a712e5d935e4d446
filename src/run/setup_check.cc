// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/setup_check.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "caller/drop_file.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "run/config.h"
#include "run/run_driver.h"
#include "run/scanner_probe.h"
#include "run/uploads_mode.h"
#include "text/line_reader.h"
#include "text/text.h"
#include "util/ascii.h"
#include "util/version.h"

namespace tarnove {

namespace {

// Checks the door's set-up and prints a verdict for each part. RunSetupCheck splits the argument,
// then passes one CheckReport through the checks; it prints every verdict at once and counts those
// that say FIX, which decide the exit status. The configuration is read first, into the settings
// the later checks work from. The drop file is looked at only when the argument names one, and is
// read into a RunState of its own.
constexpr char kCheckOption[] = "--CHECK";
constexpr size_t kLabelWidth = 15;

// The lines of the check and how many said FIX.
class CheckReport {
 public:
  explicit CheckReport(Screen& screen) : screen_(screen) {}

  // The three verdict strings are four characters wide, so the text after them starts in the same
  // column.
  void Ok(const std::string& part, const std::string& found) { Line(part, "OK  ", found); }
  void Fix(const std::string& part, const std::string& what) {
    ++to_fix_;
    Line(part, "FIX ", what);
  }
  // Counts as a line but not as something to fix, so it leaves the exit status alone.
  void NotChecked(const std::string& part, const std::string& why) { Line(part, "--  ", why); }
  int to_fix() const { return to_fix_; }
  int lines() const { return lines_; }

 private:
  void Line(const std::string& part, const char* verdict, const std::string& text) {
    ++lines_;
    std::string label = part;
    // Only ever pads: without the test, resize would cut a longer label. "Scanner" gets eight
    // spaces.
    if (label.size() < kLabelWidth) label.resize(kLabelWidth, ' ');
    screen_.WriteLine(label + verdict + text);
  }

  // Held by reference, so the screen must outlive the report.
  Screen& screen_;
  int to_fix_ = 0;
  int lines_ = 0;
};

// A screen that shows nothing: the door's own messages while the drop file
// is read ("... Not Found, Entering Local Mode") are not the check's.
class QuietScreen : public Screen {
 public:
  void Clear() override {}
  void SetColours(int, int) override {}
  void Write(std::string_view) override {}
  void EndLine() override {}
};

// How many lines `path` has; -1 with *error when it cannot be read.
int CountLines(FileSystem& files, const std::string& path, int* error) {
  std::unique_ptr<InputFile> file = files.OpenForReading(path, error);
  if (!file) return -1;
  LineReader reader(*file);
  int count = 0;
  while (reader.HasLine()) {
    reader.ReadLine();
    ++count;
  }
  *error = reader.error();
  // A read error partway discards the count, so a partial number is never taken for the file's
  // length. An empty file gives 0, which callers can tell from the failure value.
  return *error == 0 ? count : -1;
}

// Prints one line for each of four parts, whichever way it goes. Only a configuration that is not
// found ends it early; after any other problem the remaining parts are still checked, so a sysop
// sees several faults in one go.
void CheckConfiguration(RunState& s, CheckReport& report) {
  RunSettings& settings = s.settings;
  std::string passed_over;
  if (!SearchConfigFile(s, &passed_over)) {
    report.Fix("Configuration",
               passed_over.empty()
                   ? "TARNOVE.CFG Not Found: put it in a directory named, with a \";\" after it, "
                     "in an environment entry whose name begins with PATH "
                     "(PATHTARNOVE='/srv/bbs;')"
                   : passed_over);
    // These parts get their values from the configuration, so they are listed as not checked
    // instead of being judged on unset settings.
    for (const char* part : {"Quarantine", "Comment file", "Cut-off year"}) {
      report.NotChecked(part, "not checked without a configuration");
    }
    return;
  }
  const ConfigFileProblems problems = ReadConfigValues(s);
  // The directory is tested only when the lines are in order, so this part never prints two
  // verdicts. A bad cut-off year is kept apart in problems.cutoff_year and does not spoil this
  // verdict.
  if (!problems.lines.empty()) {
    report.Fix("Configuration",
               problems.lines + " (lines 1 to 8 must all be there, empty ones too)");
  } else if (int error = s.platform.files.CheckWritableDirectory(settings.ConfigDir); error != 0) {
    report.Fix("Configuration", "its directory " + settings.ConfigDir + " is not writable (" +
                                    std::strerror(error) +
                                    "): the door keeps its temporary files there");
  } else {
    // The 8 stands for the fixed lines that must all be there: an AdCount of 5 is shown as 13
    // lines.
    report.Ok("Configuration",
              settings.ConfigPath + ", " + std::to_string(settings.AdCount + 8) + " lines");
  }

  // With NOMOVE the directory is not even looked at, so a missing one is no fault.
  if (settings.NoMove) {
    report.NotChecked("Quarantine", "not used with NOMOVE");
  } else if (std::string problem = QuarantineDirectoryProblem(s); !problem.empty()) {
    report.Fix("Quarantine",
               problem + " (make it, writable by the user the board runs the door as)");
  } else {
    report.Ok("Quarantine", settings.QuarantineDir + " (line 6) is writable");
  }

  if (std::string problem = CommentFileProblem(s); !problem.empty()) {
    report.Fix("Comment file", problem + " (make it readable, or leave line 8 empty)");
  } else if (settings.CommentFile.empty()) {
    report.Ok("Comment file", "none (line 8 is empty): archive comments stay as they are");
  } else {
    report.Ok("Comment file", settings.CommentFile + " (line 8) is readable");
  }

  if (!problems.cutoff_year.empty()) {
    report.Fix("Cut-off year",
               problems.cutoff_year + " (write a year from 1980 to 2107; 92 is 1992)");
  } else {
    report.Ok("Cut-off year", Trim(NumberToText(settings.CutoffYear)) +
                                  " (line 7): archives whose dated files are all older fail");
  }
}

// TARNOVE_UPLOADS, which needs no configuration.
void CheckUploads(RunState& s, CheckReport& report) {
  const std::string value = s.platform.environment.Get("TARNOVE_UPLOADS");
  // An unset variable goes through the same parser as a set one, so the default mode is decided
  // there and not repeated here.
  std::optional<UploadsMode> mode = ParseUploadsMode(value);
  if (!mode) {
    report.Fix("Uploads", "TARNOVE_UPLOADS is \"" + value +
                              "\": it must be zip, archives or all (the door stops at start)");
    return;
  }
  const std::string named = s.platform.environment.Has("TARNOVE_UPLOADS")
                                ? "TARNOVE_UPLOADS " + AsciiLowerCase(Trim(value))
                                : "TARNOVE_UPLOADS not set";
  // There is no default case: a mode added to UploadsMode needs its own case, or this part prints
  // nothing.
  switch (*mode) {
    case UploadsMode::kZip:
      report.Ok("Uploads", named + ": ZIP archives are checked");
      break;
    case UploadsMode::kArchives:
      report.Ok("Uploads", named + ": archives of every kind, told by content, are checked");
      break;
    case UploadsMode::kAll:
      report.Ok("Uploads", named + ": archives are checked, other files scanned");
      break;
  }
}

void CheckScanner(RunState& s, CheckReport& report, const std::string& temporary_dir) {
  // Reported as FIX and not as unchecked, so the check as a whole fails. The return also keeps
  // dir.back() below from being called on an empty string.
  if (temporary_dir.empty()) {
    report.Fix("Scanner", "not checked: no private directory for its report could be made");
    return;
  }
  std::string dir = temporary_dir;
  // Either kind of slash is accepted as the ending: "/tmp/x" becomes "/tmp/x/", while "/tmp/x/"
  // stays as it is.
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  // The suffix has to be set before the names are formed from the settings, and the names before
  // ProbeScanner, which reads and deletes the report under one of them.
  s.settings.NodeSuffix = ".000";
  s.temporary = FormTemporaryNames(s.settings, dir);
  ScannerProbe probe = ProbeScanner(s);
  if (!probe.ready) {
    report.Fix("Scanner", probe.problem +
                              " (start clamd and name its socket in TARNOVE_CLAMD, or give the "
                              "in-process engine its signatures: freshclam, or "
                              "TARNOVE_CLAMAV_DB)");
  } else {
    // "3627519 signatures, dated 2025-06-02"; clamd tells no count, and
    // no date of a database of one's own.
    const std::string& count = probe.signatures;
    const std::string& date = probe.signature_date;
    // Only a string made up wholly of digits counts as a number. "3627519" gives "3627519
    // signatures", "1" gives "1 signature", and "not reported by clamd" gives "signature count not
    // reported by clamd".
    const bool counted =
        !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
    std::string found = probe.engine + ": " +
                        (counted ? count + (count == "1" ? " signature" : " signatures")
                                 : "signature count " + (count.empty() ? "not reported" : count));
    // The first character decides: a digit means a date, and other text is shown after "signature
    // date".
    found += !date.empty() && date[0] >= '0' && date[0] <= '9'
                 ? ", dated " + date
                 : ", signature date " + (date.empty() ? "not reported" : date);
    report.Ok("Scanner", found);
  }
  // Each warning is a FIX line of its own, so a scanner that is ready can still make the check
  // return 1.
  for (const std::string& warning : probe.warnings) report.Fix("Scanner", warning);
}

// What the door makes of the link of a DOOR.SYS line 1, or of a DOOR32.SYS
// comm type and handle, opening nothing.
void CheckLink(RunState& s, CheckReport& report, const std::string& node) {
  const std::string& path = s.settings.DropFilePath;
  const auto line = [&](size_t number) -> std::string {
    const auto& lines = s.caller.DropFileLines;
    return number < lines.size() ? lines[number] : "";
  };
  const Environment& environment = s.platform.environment;
  // Both outcomes show the description of the target; a failure adds the variable to set,
  // TARNOVE_COM2 for port 2.
  auto port_target = [&](int port, const std::string& what) {
    bool ok = false;
    std::string described = DescribeSerialTarget(environment, port, &ok);
    if (ok) {
      report.Ok("Drop file", what + ", " + described);
    } else {
      report.Fix("Drop file", what + ", " + described + " (set TARNOVE_COM" + std::to_string(port) +
                                  ": stdio, fd:N, tcp:HOST:PORT or a device the door may open)");
    }
  };
  if (s.settings.door32) {
    if (s.caller.LocalMode) {
      report.Ok("Drop file", path + ": " + node + ", comm type 0: local mode, no caller");
      return;
    }
    const std::string what = path + ": " + node + ", comm type " + line(1);
    // Any handle but -1 is accepted untested. With -1 the link is taken from TARNOVE_COM1 when
    // that is set, and is a fault otherwise.
    if (line(2) != "-1") {
      report.Ok("Drop file",
                what + ", handle " + line(2) + " (not checked: the board opens it for the door)");
    } else if (SerialPortNamed(environment, 1)) {
      port_target(1, what + ", handle -1");
    } else {
      report.Fix("Drop file", path +
                                  " line 2 \"-1\" names no open comm handle; set TARNOVE_COM1 "
                                  "(stdio, fd:N, tcp:HOST:PORT or a device)");
    }
    return;
  }
  // The lambda returns a copy; binding it to a const reference keeps that copy alive to the end of
  // the function.
  const std::string& port_line = line(1);
  if (UpperCase(Left(port_line, 3)) != "COM") {
    report.Fix("Drop file", path + " line 1 \"" + port_line + "\" names no COM port");
    return;
  }
  // The number is read from just after "COM", so COM2 gives 2. Ports other than 1 and 2 are
  // reported as local mode, not as a fault.
  const int port = static_cast<int>(TextToNumber(Mid(port_line, 4, 4)));
  if (port < 1 || port > 2) {
    report.Ok("Drop file", path + ": " + node + ", line 1 " + port_line + ": local mode");
    return;
  }
  port_target(port, path + ": " + node + ", " + port_line);
}

void CheckDropFile(RunState& s, CheckReport& report) {
  RunSettings& settings = s.settings;
  // Has to come first: the path that is counted, read and reported below is the one chosen here.
  ChooseDropFile(s);
  FileSystem& files = s.platform.files;
  int error = 0;
  // Opening the file here gives a message with the system's reason when it cannot be read, and the
  // count is needed again for the local-mode test.
  const int count = CountLines(files, settings.DropFilePath, &error);
  if (count < 0) {
    report.Fix("Drop file",
               settings.DropFilePath + " cannot be read (" + std::strerror(error) + ")");
    return;
  }
  // Read as the door reads it, on a screen of its own: the check says
  // what it means.
  QuietScreen quiet;
  // The members are filled by position: every service is the run's own except the screen. The
  // quiet screen and this platform are declared before the RunState that uses them, so they
  // outlive it.
  Platform platform{files, s.platform.environment,  s.platform.programs,
                    quiet, s.platform.serial_ports, s.platform.process};
  // Reading into a separate state keeps the caller's data and any startup problem out of s.
  RunState reading(platform);
  reading.settings = settings;
  ReadDropFile(reading);
  if (!reading.startup_problem.empty()) {
    report.Fix("Drop file", reading.startup_problem);
    return;
  }
  // Local mode can be what a DOOR32.SYS asks for, with comm type 0, so there it is a fault only
  // when the file is empty. For a DOOR.SYS it is a fault whatever the count.
  if (reading.caller.LocalMode && (!settings.door32 || count == 0)) {
    report.Fix("Drop file", settings.DropFilePath + " has " + std::to_string(count) +
                                " lines: the door would run in local mode, with no caller (" +
                                (settings.door32 ? "DOOR32.SYS needs 11" : "DOOR.SYS needs 19") +
                                ")");
    return;
  }
  // Drops the suffix's leading dot: ".000" is shown as "node 000". The suffix must not be empty,
  // or substr would throw.
  const std::string node = "node " + reading.settings.NodeSuffix.substr(1) +
                           (reading.caller.AnsiEnabled ? ", ANSI" : ", plain text");
  CheckLink(reading, report, node);
}

}  // namespace

// No value means the tail is not a request for the check; an empty string means the check without
// an argument. "--check nomove" gives "nomove", in the case it was typed.
std::optional<std::string> SetupCheckArgument(const std::string& tail) {
  const std::string trimmed = Trim(tail);
  // sizeof counts the closing zero byte, so the length is 7.
  const size_t length = sizeof kCheckOption - 1;
  if (UpperCase(Left(trimmed, length)) != kCheckOption) return std::nullopt;
  // The option must end the tail or be followed by a space, so "--checks" is not taken for it.
  if (trimmed.size() > length && trimmed[length] != ' ') return std::nullopt;
  return Trim(trimmed.substr(length));
}

int RunSetupCheck(RunState& s, const std::string& argument, const std::string& temporary_dir) {
  RunSettings& settings = s.settings;
  SetFixedSettings(settings);
  // Built from WorkDir, so the fixed settings must be in place first.
  settings.ConfigPath = settings.WorkDir + ".CFG";
  settings.DoorDir = UpperCase(Trim(argument));
  // Settled before ParseCommandTail, which gets the settings to change and may leave another
  // DoorDir. NOMOVE alone is an option and names no drop file; upper-casing above lets "nomove"
  // match too.
  const bool drop_file_named = !settings.DoorDir.empty() && settings.DoorDir != "NOMOVE";
  ParseCommandTail(settings);

  s.platform.screen.WriteLine(std::string("Tarnove ") + kVersion + ": checking the set-up");
  CheckReport report(s.platform.screen);
  CheckConfiguration(s, report);
  CheckUploads(s, report);
  CheckScanner(s, report, temporary_dir);
  if (drop_file_named) CheckDropFile(s, report);
  if (report.to_fix() == 0) {
    s.platform.screen.WriteLine("Every check is OK.");
    return 0;
  }
  // Chooses singular or plural: "1 line of 6 says what to fix." or "2 lines of 6 say what to fix."
  const bool one = report.to_fix() == 1;
  s.platform.screen.WriteLine(std::to_string(report.to_fix()) + (one ? " line of " : " lines of ") +
                              std::to_string(report.lines()) + (one ? " says" : " say") +
                              " what to fix.");
  return 1;
}

}  // namespace tarnove
