#include <cerrno>

#include "platform/environment.h"
#include "platform/serial.h"

namespace tarnove {

std::unique_ptr<CallerLink> HostSerialPorts::Open(int, const std::string&, std::string* error) {
  *error = "serial link not built yet";
  return nullptr;
}

}  // namespace tarnove
