// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/config.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/screen.h"
#include "run/run_driver.h"
#include "state/door_files.h"
#include "text/line_reader.h"
#include "text/text.h"

namespace tarnove {

namespace {

constexpr char kConfigName[] = "TARNOVE.CFG";
constexpr int kLinesToBeFound = 5;
constexpr int kLinesToBeAccepted = 8;

enum class Candidate { kAccepted, kUnreadable, kTooShort };

std::string LinesNeeded(const std::string& path, int count) {
  return path + " has " + std::to_string(count) + " line" + (count == 1 ? "" : "s") +
         ", at least " + std::to_string(kLinesToBeAccepted) + " are needed";
}

// Opens and reads the candidate itself, not through the door's file
// operations: here, and only here, a failure is passed over. A candidate
// that exists but is passed over is said in *passed_over, the first only.
Candidate TryCandidate(RunState& s, const std::string& path, std::string* passed_over) {
  int error = 0;
  std::unique_ptr<InputFile> file = s.platform.files.OpenForReading(path, &error);
  if (file) {
    LineReader reader(*file);
    int lines = 0;
    while (lines < kLinesToBeFound && reader.HasLine()) {
      reader.ReadLine();
      ++lines;
    }
    error = reader.error();
    if (error == 0 && lines == kLinesToBeFound) return Candidate::kAccepted;
    if (error == 0) {
      if (passed_over->empty()) *passed_over = LinesNeeded(path, lines);
      return Candidate::kTooShort;
    }
  }
  // Nothing there is no finding; anything else the sysop must hear of.
  if (error != ENOENT && error != ENOTDIR && passed_over->empty()) {
    *passed_over = path + " cannot be read (" + std::strerror(error) + ")";
  }
  return Candidate::kUnreadable;
}

// Walks the directories of one PATH value. A directory counts only when a
// ";" follows it, and an empty element ends the walk.
bool WalkPathValue(RunState& s, std::string rest, std::string* passed_over) {
  for (;;) {
    size_t semicolon = rest.find(';');
    if (semicolon == std::string::npos || semicolon == 0) return false;
    std::string directory = rest.substr(0, semicolon);
    rest = rest.substr(semicolon + 1);
    if (directory.back() != '\\') directory += '\\';
    switch (TryCandidate(s, directory + kConfigName, passed_over)) {
      case Candidate::kAccepted:
        s.settings.ConfigDir = directory;
        s.settings.ConfigPath = s.settings.ConfigDir + kConfigName;
        return true;
      case Candidate::kUnreadable:
        break;
      case Candidate::kTooShort:
        return false;  // the rest of this entry is not tried
    }
  }
}

}  // namespace

bool SearchConfigFile(RunState& s, std::string* passed_over) {
  std::string first_passed_over;
  for (const std::string& raw_entry : s.platform.environment.Entries()) {
    std::string entry = TrimLeft(UpperCase(raw_entry));
    if (entry.compare(0, 4, "PATH") != 0) continue;
    size_t equals = entry.find('=');
    std::string value = equals == std::string::npos ? entry : entry.substr(equals + 1);
    if (WalkPathValue(s, value, &first_passed_over)) return true;
  }
  if (passed_over != nullptr) *passed_over = first_passed_over;
  return false;
}

void FindConfigFile(RunState& s) {
  std::string passed_over;
  if (SearchConfigFile(s, &passed_over)) return;
  // "Not Found" of a file that is there would send the sysop looking for
  // the wrong fault.
  StopRun(s, (passed_over.empty() ? s.settings.ConfigPath + " Not Found" : passed_over) +
                 ", Aborting....");
}

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

ConfigFileProblems ReadConfigValues(RunState& s) {
  RunSettings& settings = s.settings;
  TextFileReader reader(s, settings.ConfigPath);
  int count = 0;
  ConfigFileProblems problems;
  while (reader.HasLine()) {
    const std::string line = reader.ReadLine();
    ++count;
    if (count == 6) {
      settings.QuarantineDir = UpperCase(Trim(line));
      if (settings.QuarantineDir.empty() || settings.QuarantineDir.back() != '\\') {
        settings.QuarantineDir += '\\';
      }
    } else if (count == 7) {
      settings.CutoffYear = static_cast<float>(TextToNumber(line));
      if (settings.CutoffYear < 1900) settings.CutoffYear += 1900;
      // A year without a number would read as 1900 and pass every archive;
      // one outside the years of ZIP dates passes or fails every archive.
      if (!HoldsNumber(line) || !std::isfinite(settings.CutoffYear)) {
        problems.cutoff_year =
            settings.ConfigPath + " line 7: the cut-off year " + Quoted(line) + " is no year";
      } else if (settings.CutoffYear < kFirstCutoffYear || settings.CutoffYear > kLastCutoffYear) {
        problems.cutoff_year = settings.ConfigPath + " line 7: the cut-off year " + Quoted(line) +
                               " gives " + Trim(NumberToText(settings.CutoffYear)) +
                               ", not a year from 1980 to 2107";
      }
    } else if (count == 8) {
      settings.CommentFile = UpperCase(Trim(line));
    }
  }
  settings.AdCount = count - kLinesToBeAccepted;
  if (count < kLinesToBeAccepted) problems.lines = LinesNeeded(settings.ConfigPath, count);
  return problems;
}

void ReadConfigFile(RunState& s) {
  ConfigFileProblems problems = ReadConfigValues(s);
  NoteStartUpProblem(s, problems.lines.empty() ? problems.cutoff_year : problems.lines);
}

std::string QuarantineDirectoryProblem(RunState& s) {
  const RunSettings& settings = s.settings;
  if (settings.NoMove) return "";
  int error = s.platform.files.CheckWritableDirectory(settings.QuarantineDir);
  if (error == 0) return "";
  const std::string what = error == ENOENT    ? "does not exist"
                           : error == ENOTDIR ? "is not a directory"
                           : error == EACCES
                               ? "is not writable"
                               : std::string("cannot be used (") + std::strerror(error) + ")";
  return settings.ConfigPath + " line 6: the quarantine directory " + settings.QuarantineDir + " " +
         what;
}

std::string CommentFileProblem(RunState& s) {
  const RunSettings& settings = s.settings;
  FileSystem& files = s.platform.files;
  if (settings.CommentFile.empty()) return "";
  int error = 0;
  std::unique_ptr<InputFile> comment = files.IsDirectory(settings.CommentFile)
                                           ? nullptr
                                           : files.OpenForReading(settings.CommentFile, &error);
  if (comment) return "";
  if (error == 0) error = EISDIR;
  return settings.ConfigPath + " line 8: the comment file " + settings.CommentFile +
         " cannot be read (" + std::strerror(error) + ")";
}

void CheckConfigSettings(RunState& s) {
  std::string problem = QuarantineDirectoryProblem(s);
  if (problem.empty()) problem = CommentFileProblem(s);
  NoteStartUpProblem(s, problem);
}

void ReadAdList(RunState& s) {
  std::vector<std::string>& ad_list = s.settings.AdList;
  TextFileReader reader(s, s.settings.ConfigPath);
  int count = 0;
  while (reader.HasLine()) {
    const std::string name = UpperCase(Trim(reader.ReadLine()));
    ++count;
    size_t slot = static_cast<size_t>(count - kLinesToBeAccepted);
    // Lines added to the file since ReadConfigFile counted it find no slot.
    if (count > kLinesToBeAccepted && slot < ad_list.size()) ad_list[slot] = name;
  }
}

}  // namespace tarnove
