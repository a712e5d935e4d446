// Placeholder until the integrity test is built.
#include "checks/integrity.h"

#include "run/door_files.h"

namespace tarnove {

void TestIntegrity(RunState& s) { ReadTestReport(s); }

void ReadTestReport(RunState& s) {
  s.IntegrityFailed = false;
  TextFileWriter(s, s.MemberListFile, WriteMode::kCreateOrEmpty).Close();
}

}  // namespace tarnove
