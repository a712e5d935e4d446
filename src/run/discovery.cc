// Placeholder until the archive discovery is built.
#include "run/discovery.h"

namespace tarnove {

int ListDirectory(RunState&) { return 1; }

void ParseListing(RunState& s) {
  if (!s.CountOnly) s.ArchiveCount = 0;
  s.NestedArchiveCount = 0;
}

}  // namespace tarnove
