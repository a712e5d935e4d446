// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-test: everything but handing over the arguments lives in the
// tester library.
#include <string>
#include <vector>

#include "run_engine/run_engine.h"
#include "tester/tester.h"

int main(int argc, char** argv) {
  // The SCANs of every file of this call share one ClamAV engine, stopped
  // when the process ends through exit() or a return from main. What runs
  // killed before left is cleared up beside the tests (RunTester).
  static tarnove::scanner::RunEngineScope scan_engine(/*sweep=*/false);
  return tarnove::RunTester(std::vector<std::string>(argv + 1, argv + argc));
}
