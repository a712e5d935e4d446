// Placeholder until the activity log is built.
#include "caller/activity_log.h"

namespace tarnove {

void LogLine(RunState& s) { s.ScratchLine = "        " + s.ScratchLine; }

}  // namespace tarnove
