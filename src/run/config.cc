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

// Opens and reads the candidate itself, not through the door's file
// operations: here, and only here, a failure is passed over.
Candidate TryCandidate(RunState& s, const std::string& path) {
  int error = 0;
  std::unique_ptr<InputFile> file = s.platform.files.OpenForReading(path, &error);
  if (!file) return Candidate::kUnreadable;
  LineReader reader(*file);
  int lines = 0;
  while (lines < kLinesToBeFound && reader.HasLine()) {
    reader.ReadLine();
    ++lines;
  }
  if (reader.error() != 0) return Candidate::kUnreadable;
  return lines == kLinesToBeFound ? Candidate::kAccepted : Candidate::kTooShort;
}

// Walks the directories of one PATH value. A directory counts only when a
// ";" follows it, and an empty element ends the walk.
bool WalkPathValue(RunState& s, std::string rest) {
  for (;;) {
    size_t semicolon = rest.find(';');
    if (semicolon == std::string::npos || semicolon == 0) return false;
    std::string directory = rest.substr(0, semicolon);
    rest = rest.substr(semicolon + 1);
    if (directory.back() != '\\') directory += '\\';
    switch (TryCandidate(s, directory + kConfigName)) {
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

bool SearchConfigFile(RunState& s) {
  for (const std::string& raw_entry : s.platform.environment.Entries()) {
    std::string entry = TrimLeft(UpperCase(raw_entry));
    if (entry.compare(0, 4, "PATH") != 0) continue;
    size_t equals = entry.find('=');
    std::string value = equals == std::string::npos ? entry : entry.substr(equals + 1);
    if (WalkPathValue(s, value)) return true;
  }
  return false;
}

void FindConfigFile(RunState& s) {
  if (!SearchConfigFile(s)) StopRun(s, s.settings.ConfigPath + " Not Found, Aborting....");
}

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

void ReadConfigFile(RunState& s) {
  RunSettings& settings = s.settings;
  TextFileReader reader(s, settings.ConfigPath);
  int count = 0;
  std::string cutoff_problem;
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
      // A year without a number would read as 1900 and pass every archive.
      if (!HoldsNumber(line) || !std::isfinite(settings.CutoffYear)) {
        cutoff_problem =
            settings.ConfigPath + " line 7: the cut-off year " + Quoted(line) + " is no year";
      }
    } else if (count == 8) {
      settings.CommentFile = UpperCase(Trim(line));
    }
  }
  settings.AdCount = count - kLinesToBeAccepted;
  if (count < kLinesToBeAccepted) {
    NoteStartUpProblem(s, settings.ConfigPath + " has " + std::to_string(count) + " line" +
                              (count == 1 ? "" : "s") + ", at least " +
                              std::to_string(kLinesToBeAccepted) + " are needed");
  } else if (!cutoff_problem.empty()) {
    NoteStartUpProblem(s, cutoff_problem);
  }
}

void CheckConfigSettings(RunState& s) {
  const RunSettings& settings = s.settings;
  FileSystem& files = s.platform.files;
  if (!settings.NoMove) {
    int error = files.CheckWritableDirectory(settings.QuarantineDir);
    if (error != 0) {
      const std::string what = error == ENOENT    ? "does not exist"
                               : error == ENOTDIR ? "is not a directory"
                               : error == EACCES
                                   ? "is not writable"
                                   : std::string("cannot be used (") + std::strerror(error) + ")";
      NoteStartUpProblem(s, settings.ConfigPath + " line 6: the quarantine directory " +
                                settings.QuarantineDir + " " + what);
      return;
    }
  }
  if (settings.CommentFile.empty()) return;
  int error = 0;
  std::unique_ptr<InputFile> comment = files.IsDirectory(settings.CommentFile)
                                           ? nullptr
                                           : files.OpenForReading(settings.CommentFile, &error);
  if (!comment) {
    if (error == 0) error = EISDIR;
    NoteStartUpProblem(s, settings.ConfigPath + " line 8: the comment file " +
                              settings.CommentFile + " cannot be read (" + std::strerror(error) +
                              ")");
  }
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
