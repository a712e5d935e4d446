#include "caller/activity_log.h"

#include "state/door_files.h"

namespace tarnove {

void LogLine(RunState& s) {
  s.ScratchLine = "        " + s.ScratchLine;
  // Opened and closed for each line: the board reads the log while the
  // door runs, and nothing is lost if the run dies later.
  TextFileWriter log(s, s.settings.ActivityLogPath, WriteMode::kAppend);
  log.WriteLine(s.ScratchLine);
  log.Close();
}

}  // namespace tarnove
