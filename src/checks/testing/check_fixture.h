// SPDX-License-Identifier: GPL-2.0-or-later
// A run state set up for one archive in hand, on fakes, for the tests of
// the checks: the outside programs are played by `Output`, which writes the
// file a command line would have produced.
#ifndef TARNOVE_CHECKS_TESTING_CHECK_FIXTURE_H_
#define TARNOVE_CHECKS_TESTING_CHECK_FIXTURE_H_

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/fake_platform.h"
#include "state/run_state.h"

namespace tarnove::testing_support {

using Lines = std::vector<std::string>;

inline constexpr char kTestReport[] = "C:\\BBS\\TARNOVE.001";
inline constexpr char kDateList[] = "C:\\BBS\\DATETEST.001";
inline constexpr char kMemberList[] = "C:\\BBS\\FILENAME.001";
inline constexpr char kScanReport[] = "C:\\BBS\\SCANLIST.001";
inline constexpr char kListing[] = "C:\\BBS\\ZIPFILES.001";
inline constexpr char kLog[] = "C:\\BBS\\CALLERS.TMP";

// A segment as "colour|text|line_end", so a failing comparison reads well.
inline std::string Segment(int colour, const std::string& text, int line_end) {
  return std::to_string(colour) + "|" + text + "|" + std::to_string(line_end);
}

// Lines ended by CR LF, split and joined.
inline Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}
inline std::string JoinLines(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Not a gtest fixture, so a table of cases can take a fresh one per case.
class CheckRun {
 public:
  CheckRun() {
    SetFixedSettings(s.settings);
    s.settings.ConfigDir = "C:\\BBS\\";
    s.settings.NodeSuffix = ".001";
    s.temporary.TestReportFile = kTestReport;
    s.temporary.DateListFile = kDateList;
    s.temporary.MemberListFile = kMemberList;
    s.temporary.ScanReportFile = kScanReport;
    s.temporary.ListingFile = kListing;
    s.settings.ActivityLogPath = kLog;
    s.settings.QuarantineDir = "C:\\HOLD\\";
    s.settings.CutoffYear = 1992;
    s.caller.LocalMode = true;
    s.archive.CurrentArchive = "NEWFILE.ZIP";
    fake.files.AddDirectory("TARNOVE");
    fake.files.AddDirectory("C:\\HOLD");
    fake.files.AddFile("NEWFILE.ZIP", "PK archive bytes");
    fake.programs.on_command = [this](const std::string& line) {
      ++runs_[line];
      auto it = outputs_.find(line);
      if (it != outputs_.end()) it->second(runs_[line]);
      if (line.rfind("copy ", 0) == 0) Copy(line);
      if (program) program(line);
    };
  }

  // When `command_line` runs, `path` gets `content`.
  void Output(const std::string& command_line, const std::string& path,
              const std::string& content) {
    outputs_[command_line] = [this, path, content](int) { fake.files.AddFile(path, content); };
  }
  // When `command_line` runs for the n-th time (from 1), `act(n)` plays it.
  void Act(const std::string& command_line, std::function<void(int)> act) {
    outputs_[command_line] = std::move(act);
  }

  Lines Segments() const {
    Lines segments;
    for (const StatusSegment& segment : s.StatusBuffer) {
      segments.push_back(Segment(segment.colour, segment.text, segment.line_end));
    }
    return segments;
  }
  Lines Commands() const { return fake.programs.CommandLines(); }
  // The lines of the activity log, without their CR LF.
  Lines LogLines() const { return SplitLines(fake.files.Content(kLog)); }

  FakePlatform fake;
  RunState s{fake.platform};
  // Called for every command line after the outputs above: a stand-in for
  // the outside programs that acts on the fake files.
  std::function<void(const std::string&)> program;

 private:
  // The interpreter's copy command: "copy SOURCE TARGET".
  void Copy(const std::string& line) {
    size_t blank = line.find(' ', 5);
    std::string source = line.substr(5, blank - 5);
    std::string target = line.substr(blank + 1);
    // Into a directory: under the source's own name.
    if (!target.empty() && target.back() == '\\') target += source;
    if (fake.files.Exists(source)) fake.files.AddFile(target, fake.files.Content(source));
  }

  std::map<std::string, std::function<void(int)>> outputs_;
  std::map<std::string, int> runs_;
};

// A line of the interpreter's DIR listing for a file NAME.EXT.
inline std::string DirLine(const std::string& name, const std::string& extension) {
  char line[64];
  std::snprintf(line, sizeof line, "%-8s %-3s         1,204 08-30-94  11:04a", name.c_str(),
                extension.c_str());
  return line;
}

// A DIR listing of the work directory holding `entries` ({name, extension}).
inline std::string DirListing(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text =
      "\r\n Volume in drive C has no label\r\n Volume Serial Number is 1A2B-3C4D\r\n"
      " Directory of C:\\UPLOAD\\TARNOVE\r\n\r\n";
  text += ".            <DIR>         06-16-23  11:40a\r\n";
  text += "..           <DIR>         06-16-23  11:40a\r\n";
  for (const auto& [name, extension] : entries) text += DirLine(name, extension) + "\r\n";
  text += "        " + std::to_string(entries.size()) + " file(s)          1,204 bytes\r\n";
  text += "                       261,828,608 bytes free\r\n";
  return text;
}

}  // namespace tarnove::testing_support

#endif  // TARNOVE_CHECKS_TESTING_CHECK_FIXTURE_H_
