// The virus scan command SCAN, on ClamAV.
#ifndef TARNOVE_SCANNER_SCANNER_H_
#define TARNOVE_SCANNER_SCANNER_H_

#include "interpreter/command.h"

namespace tarnove {

int RunScan(const std::vector<std::string>& args, CommandIo& io);

}  // namespace tarnove

#endif  // TARNOVE_SCANNER_SCANNER_H_
