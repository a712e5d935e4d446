// SPDX-License-Identifier: GPL-2.0-or-later
// Everything of the host that the door uses, as narrow interfaces.
#ifndef TARNOVE_PLATFORM_PLATFORM_H_
#define TARNOVE_PLATFORM_PLATFORM_H_

namespace tarnove {

class Environment;
class FileSystem;
class ProcessControl;
class ProgramRunner;
class Screen;
class SerialPorts;

struct Platform {
  FileSystem& files;
  Environment& environment;
  ProgramRunner& programs;
  Screen& screen;
  SerialPorts& serial_ports;
  ProcessControl& process;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_PLATFORM_H_
