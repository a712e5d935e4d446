#include "discovery/discovery.h"

#include <string>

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

int ListDirectory(RunState& s) {
  s.ScratchLine = ListDirectoryCommand(s);
  RunCommand(s, s.ScratchLine);
  // A listing of the uploads cut short would leave uploads unchecked.
  if (s.archive.command_timed_out && !s.CountOnly) {
    Fatal(s.platform.screen, s.platform.process, "Illegal function call",
          "the directory listing ran past its time bound");
  }
  TextFileReader reader(s, s.temporary.ListingFile);
  int count = 1;
  while (reader.HasLine()) {
    s.ScratchLine = reader.ReadLine();
    ++count;
  }
  return count;
}

void ParseListing(RunState& s) {
  {
    TextFileReader reader(s, s.temporary.ListingFile);
    if (!s.CountOnly) s.ArchiveCount = 0;
    s.NestedArchiveCount = 0;
    while (reader.HasLine()) {
      s.ScratchLine = Left(reader.ReadLine(), kEntryColumns);
      const std::string kept = s.ScratchLine;
      // Any entry whose name begins with the work directory's counts, a
      // file such as TARNOVE.ZIP too; the run driver therefore asks the
      // host before it relies on this.
      if (Left(kept, s.settings.WorkDir.size()) == s.settings.WorkDir) s.WorkDirPresent = true;
      if (kept.size() < 3 || kept.compare(kept.size() - 3, 3, "ZIP") != 0) continue;
      if (s.CountOnly) {
        ++s.NestedArchiveCount;
        continue;
      }
      std::string name = Trim(Left(kept, kNameColumns)) + "." + kept.substr(kept.size() - 3);
      ++s.ArchiveCount;
      // Sized from the line count of the same file, so this only grows it
      // when the file changed in between.
      size_t slot = static_cast<size_t>(s.ArchiveCount);
      if (s.ArchiveQueue.size() <= slot) s.ArchiveQueue.resize(slot + 1);
      s.ArchiveQueue[slot] = name;
      ShowLine(s, "File Detected ----=> ", LineColour::White, 0);
      ShowLine(s, name, LineColour::Green, 1);
    }
  }
  DeleteFile(s, s.temporary.ListingFile);
}

}  // namespace tarnove
