// Placeholder until the quarantine move is built.
#include "checks/quarantine.h"

namespace tarnove {

void QuarantineArchive(RunState&) {}

}  // namespace tarnove
