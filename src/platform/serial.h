// The serial link to the caller and the one-byte I/O port read that paces it.
#ifndef TARNOVE_PLATFORM_SERIAL_H_
#define TARNOVE_PLATFORM_SERIAL_H_

#include <cstdint>
#include <memory>
#include <string>

namespace tarnove {

class Environment;

// An open connection to the caller. Closed when destroyed.
class CallerLink {
 public:
  virtual ~CallerLink() = default;
  // Sends one byte by itself. False when it could not be sent (the caller
  // hung up); later calls may keep failing.
  virtual bool Send(char c) = 0;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens port 1 or 2 with the settings of the open text, such as
  // "COM1:19200,N,8,1,CS,DS,CD". nullptr with *error (a message for the
  // sysop) when it cannot be opened or set.
  virtual std::unique_ptr<CallerLink> Open(int port, const std::string& open_text,
                                           std::string* error) = 0;
};

class PortReader {
 public:
  virtual ~PortReader() = default;
  // One byte from the I/O port at `address`.
  virtual uint8_t ReadPort(uint16_t address) = 0;
};

// COM1 and COM2 as TARNOVE_COM1 and TARNOVE_COM2 name them.
class HostSerialPorts : public SerialPorts {
 public:
  explicit HostSerialPorts(const Environment& environment) : environment_(environment) {}
  std::unique_ptr<CallerLink> Open(int port, const std::string& open_text,
                                   std::string* error) override;

 private:
  const Environment& environment_;
};

// The kernel paces the line on the host, so the port never says "busy".
class HostPortReader : public PortReader {
 public:
  uint8_t ReadPort(uint16_t) override { return 0; }
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_SERIAL_H_
