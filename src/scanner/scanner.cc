#include "scanner/scanner.h"

namespace tarnove {

int RunScan(const std::vector<std::string>&, CommandIo& io) {
  io.err << "SCAN is not built yet\n";
  return 1;
}

}  // namespace tarnove
