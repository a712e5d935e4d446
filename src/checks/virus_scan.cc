// Placeholder until the virus scan is built.
#include "checks/virus_scan.h"

namespace tarnove {

void ScanForViruses(RunState&) {}
void ExpandNestedArchives(RunState&) {}
void ReadScanReport(RunState&) {}

}  // namespace tarnove
