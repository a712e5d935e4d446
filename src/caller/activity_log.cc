// SPDX-License-Identifier: GPL-2.0-or-later
#include "caller/activity_log.h"

#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

std::string LogLine(RunState& s, std::string_view text) {
  // One line each, whatever bytes an upload's name or report brought.
  std::string logged = "        " + EscapeControlBytes(text);
  // Opened and closed for each line: the board reads the log while the
  // door runs, and nothing is lost if the run dies later.
  TextFileWriter log(s, s.settings.ActivityLogPath, WriteMode::kAppend);
  log.WriteLine(logged);
  log.Close();
  return logged;
}

}  // namespace tarnove
