// Placeholder until the advertisement removal is built.
#include "checks/advertisements.h"

namespace tarnove {

void RemoveAdvertisements(RunState&) {}

}  // namespace tarnove
