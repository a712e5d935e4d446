// SPDX-License-Identifier: GPL-2.0-or-later
#include "state/run_state.h"

namespace tarnove {

// Sets the run's fixed words and builds its temporary file names; the words must come first, since
// WorkDir goes into the test report's name.
void SetFixedSettings(RunSettings& settings) {
  settings.ScanProgram = "SCAN ";
  settings.WorkDir = "TARNOVE";
  settings.UnzipProgram = "PKUNZIP ";
  settings.UnpackProgram = "UNPACK ";
  settings.ZipProgram = "PKZIP";
}

TemporaryFiles FormTemporaryNames(const RunSettings& settings, const std::string& directory) {
  TemporaryFiles names;
  names.TestReportFile = directory + settings.WorkDir + settings.NodeSuffix;
  names.DateListFile = directory + "DATETEST" + settings.NodeSuffix;
  names.MemberListFile = directory + "FILENAME" + settings.NodeSuffix;
  names.ScanReportFile = directory + "SCANLIST" + settings.NodeSuffix;
  // Formed() tests this name alone, and the literal keeps it non-empty whatever the directory and
  // suffix.
  names.ListingFile = directory + "ZIPFILES" + settings.NodeSuffix;
  return names;
}

void NoteStartUpProblem(RunState& s, const std::string& problem) {
  // An empty `problem` leaves the field open for a later one.
  if (s.startup_problem.empty()) s.startup_problem = problem;
}

}  // namespace tarnove
