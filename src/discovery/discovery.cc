#include "discovery/discovery.h"

#include "caller/status_display.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/fatal.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

namespace {

// DIR puts the name in columns 1-8 and the extension in 10-12; what
// follows (size, date, time) is of no interest here.
constexpr size_t kEntryColumns = 12;
constexpr size_t kNameColumns = 8;

}  // namespace

void ListDirectory(RunState& s, const std::string& directory) {
  const bool ran = RunCommand(s, ListDirectoryCommand(s, directory));
  if (!ran && directory.empty()) {
    Fatal(s.platform.screen, s.platform.process, "Illegal function call",
          "the directory listing ran past its time bound");
  }
  // Opened at once, so that a listing that is missing ends the run before
  // anything else is read.
  TextFileReader listing(s, s.temporary.ListingFile);
}

std::vector<std::string> ParseListing(RunState& s) {
  std::vector<std::string> archives;
  {
    TextFileReader reader(s, s.temporary.ListingFile);
    while (reader.HasLine()) {
      const std::string kept = Left(reader.ReadLine(), kEntryColumns);
      if (kept.size() < 3 || kept.compare(kept.size() - 3, 3, "ZIP") != 0) continue;
      archives.push_back(Trim(Left(kept, kNameColumns)) + "." + kept.substr(kept.size() - 3));
    }
  }
  DeleteFile(s, s.temporary.ListingFile);
  return archives;
}

std::vector<std::string> QueueArchives(RunState& s) {
  std::vector<std::string> queue = ParseListing(s);
  for (const std::string& name : queue) {
    ShowLine(s, "File Detected ----=> ", LineColour::White, 0);
    ShowLine(s, name, LineColour::Green, 1);
  }
  return queue;
}

}  // namespace tarnove
