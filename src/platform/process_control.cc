#include "platform/process_control.h"

#include <cstdlib>

namespace tarnove {

void HostProcessControl::Exit(int status) { std::exit(status); }

}  // namespace tarnove
