// Placeholder until the configuration search and readers are built.
#include "run/config.h"

namespace tarnove {

void FindConfigFile(RunState& s) {
  s.ConfigDir = "";
  s.ConfigPath = s.ConfigDir + "TARNOVE.CFG";
}

void ReadConfigFile(RunState& s) { s.QuarantineDir = "\\"; }

void ReadAdList(RunState&) {}

}  // namespace tarnove
