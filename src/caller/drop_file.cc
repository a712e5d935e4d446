// Placeholder until the drop file and serial link are built.
#include "caller/drop_file.h"

namespace tarnove {

void ReadDropFile(RunState& s) {
  s.LocalMode = true;
  s.NodeSuffix = ".000";
}

void OpenSerialLink(RunState&) {}

}  // namespace tarnove
