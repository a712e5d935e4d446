/*
 * Defines RunDir and RunCopy, which each print one line to err and return 1.
 */
#include "builtins/builtins.h"

namespace tarnove {

int RunDir(const std::vector<std::string>&, CommandIo& io) {
  io.err << "DIR is not built yet\n";
  return 1;
}

int RunCopy(const std::vector<std::string>&, CommandIo& io) {
  io.err << "COPY is not built yet\n";
  return 1;
}

}  // namespace tarnove
