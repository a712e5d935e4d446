// Moving a failed archive to the quarantine directory.
#ifndef TARNOVE_CHECKS_QUARANTINE_H_
#define TARNOVE_CHECKS_QUARANTINE_H_

#include "run/run_state.h"

namespace tarnove {

// Unless NoMove: copies CurrentArchive into QuarantineDir, shows the move
// in red and deletes the archive once its copy has arrived.
void QuarantineArchive(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_QUARANTINE_H_
