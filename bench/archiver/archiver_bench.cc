// SPDX-License-Identifier: GPL-2.0-or-later
// Runs PKUNZIP -t or -o in-process with a chosen number of threads, so the
// benchmark can compare one and two threads on the same archive.
//   archiver-bench -t ARCHIVE THREADS
//   archiver-bench -o ARCHIVE DIR THREADS
// The report goes to /dev/null; the exit status is the command's.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "archiver/commands.h"

int main(int argc, char** argv) {
  bool test = argc == 4 && std::strcmp(argv[1], "-t") == 0;
  bool extract = argc == 5 && std::strcmp(argv[1], "-o") == 0;
  if (!test && !extract) {
    std::cerr << "usage: archiver-bench -t ARCHIVE THREADS | -o ARCHIVE DIR THREADS\n";
    return 2;
  }
  tarnove::ArchiverOptions options = tarnove::OptionsFromEnvironment(std::cerr);
  options.threads = std::atoi(argv[argc - 1]);
  std::ofstream null("/dev/null");
  if (test) return tarnove::TestArchive(argv[2], options, null);
  return tarnove::ExtractArchives(argv[2], argv[3], options, null);
}
