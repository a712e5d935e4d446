// SPDX-License-Identifier: GPL-2.0-or-later
// The serial link to the caller.
#ifndef TARNOVE_PLATFORM_SERIAL_H_
#define TARNOVE_PLATFORM_SERIAL_H_

#include <memory>
#include <optional>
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
  // "COM1:19200,N,8,1,CS,DS,CD". nullptr with *error when it cannot be
  // opened or set. *error starts with the message the disk operating system
  // would have shown ("Device unavailable", "Bad file name or number"); when
  // the host said more, ": " and the detail follow.
  virtual std::unique_ptr<CallerLink> Open(int port, const std::string& open_text,
                                           std::string* error) = 0;
  // The caller's connection on descriptor `handle`, which the board left
  // open for the door (DOOR32.SYS line 2); used as an "fd:N" link is.
  // nullptr with *error as for Open.
  virtual std::unique_ptr<CallerLink> OpenHandle(int handle, std::string* error) = 0;
  // True when `handle` is an open descriptor of this process, one the board
  // may have left for the door.
  virtual bool IsOpenHandle(int handle) = 0;
};

// What stands for port 1 or 2 on the host: the value of TARNOVE_COM1 or
// TARNOVE_COM2, or /dev/ttyS0 or /dev/ttyS1 when that is unset or empty.
// One of: a device path, "stdio" (the program's standard output), "fd:N"
// (an inherited descriptor) or "tcp:HOST:PORT" (a board that waits for its
// door on a socket).
std::string SerialPortTarget(const Environment& environment, int port);

// True when TARNOVE_COM1 or TARNOVE_COM2 (`port`) is set and not empty:
// the sysop named the port, rather than leaving it at its default.
bool SerialPortNamed(const Environment& environment, int port);

// "tcp:HOST:PORT": HOST a name, an IPv4 address or an IPv6 address in
// brackets, PORT 1 to 65535. False when `target` is not of that form.
bool ParseTcpTarget(const std::string& target, std::string* host, std::string* port);

// How long a tcp: link may take to connect, the lookup of HOST and all of
// its addresses together: inside the 20 seconds WWIV gives its door.
constexpr int kTcpConnectSeconds = 10;

// What a port's target is, for a set-up check that opens nothing: *ok
// false when it cannot work as it stands (a device that is missing or not
// readable and writable, a malformed tcp: or fd: target). "fd:N" and
// "tcp:" are only what the board hands over while it runs the door: they
// are described, never tried.
std::string DescribeSerialTarget(const Environment& environment, int port, bool* ok);

// How long a send may wait for the caller to take a byte before the caller
// counts as gone: TARNOVE_CALLER_TIMEOUT in seconds, 120 when unset;
// nullopt when the entry is not a whole number from 1.
constexpr int kDefaultCallerTimeoutSeconds = 120;
std::optional<int> CallerTimeoutSeconds(const Environment& environment);

// True when port 1 or 2 is the program's standard output ("stdio" or
// "fd:1"): the local screen and the outside commands' output must then go
// to standard error, so that the caller gets the echo and nothing else.
bool CallerOnStandardOutput(const Environment& environment);

// What follows the speed in every open text: no parity, 8 data bits, 1
// stop bit, and the CTS, DSR and carrier timeouts off.
constexpr char kOpenTextLineSettings[] = ",N,8,1,CS,DS,CD";

// The line speed of an open text "COMn:speed,N,8,1,CS,DS,CD" (the colon
// may be missing); nullopt unless the speed is a whole positive number and
// the rest is exactly those line settings (letters in any case).
std::optional<long> OpenTextSpeed(const std::string& open_text);

// COM1 and COM2 as TARNOVE_COM1 and TARNOVE_COM2 name them.
//
// A device path is opened without becoming the controlling terminal and
// without waiting for carrier; a terminal is then set raw, to the speed of
// the open text, 8 data bits, no parity, 1 stop bit, carrier detect ignored
// (CLOCAL) and no hardware flow control, and a speed it does not take is an
// error. A device that is no terminal is written as it is. "stdio" and
// "fd:N" are used as they come; the link holds its own descriptor, closed
// on exec, so that the outside commands never reach the caller.
// "tcp:HOST:PORT" connects once, looking HOST up and trying every address
// it resolves to within kTcpConnectSeconds ("... the host name lookup took
// more than 10 seconds" when the lookup does not end by then); neither
// side sends first. What the caller
// types arrives on that connection and is read and dropped, so that it
// neither piles up nor turns the close into a reset; the connection stays
// open until the link is destroyed, also after the caller has gone. Once a link
// is open, standard output and standard error, where they are the same
// file as the link (a board that gives the door the caller's socket as
// descriptors 0, 1 and 2), are pointed at the file TARNOVE_SCREEN names
// (appended to), or at /dev/null, so that the local screen and the
// commands' output never reach the caller.
class HostSerialPorts : public SerialPorts {
 public:
  explicit HostSerialPorts(const Environment& environment) : environment_(environment) {}
  std::unique_ptr<CallerLink> Open(int port, const std::string& open_text,
                                   std::string* error) override;
  std::unique_ptr<CallerLink> OpenHandle(int handle, std::string* error) override;
  bool IsOpenHandle(int handle) override;

 private:
  std::string ScreenFile() const;
  const Environment& environment_;
};

// At the start of the program: a closed standard descriptor would be taken
// by the next file opened, and the screen written into it. Standard input
// gets /dev/null, standard output and error the file TARNOVE_SCREEN names
// or /dev/null: with standard error closed, the local screen goes there.
void OpenClosedStandardDescriptors(const Environment& environment);

// At the start of the program, when the caller is on standard output
// ("stdio", "fd:1"): a standard error that is the same file gets the file
// TARNOVE_SCREEN names, or /dev/null, at once, so that not even a message
// from before the link is open reaches the caller.
void KeepScreenFromCallerOnStandardOutput(const Environment& environment);

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_SERIAL_H_
