// Placeholder until the date check is built.
#include "checks/date_check.h"

namespace tarnove {

void ListArchiveDates(RunState&) {}
void JudgeArchiveDates(RunState&) {}

}  // namespace tarnove
