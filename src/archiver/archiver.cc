#include "archiver/archiver.h"

namespace tarnove {

int RunPkunzip(const std::vector<std::string>&, CommandIo& io) {
  io.err << "PKUNZIP is not built yet\n";
  return 1;
}

int RunPkzip(const std::vector<std::string>&, CommandIo& io) {
  io.err << "PKZIP is not built yet\n";
  return 1;
}

}  // namespace tarnove
