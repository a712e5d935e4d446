// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "platform/environment.h"
#include "platform/serial.h"
#include "text/text.h"
#include "util/clock.h"
#include "util/errno_text.h"
#include "util/fd.h"

namespace tarnove {

namespace {

constexpr char kDeviceUnavailable[] = "Device unavailable";
constexpr char kBadFileName[] = "Bad file name or number";

// Reads and drops what is waiting on `fd`, without waiting for more.
void DropInput(int fd) {
  char buffer[4096];
  for (int rounds = 0; rounds < 64; ++rounds) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

// Owns one descriptor of the caller's connection. A connection the door
// made itself (drop_input) also carries what the caller types, which
// nobody here reads: it is dropped as it comes, and once more before the
// close, which would otherwise reset the connection and could cost the
// caller the last lines.
class DescriptorLink : public CallerLink {
 public:
  DescriptorLink(UniqueFd fd, int stall_ms, bool drop_input = false)
      : fd_(std::move(fd)), stall_ms_(stall_ms), drop_input_(drop_input) {}
  ~DescriptorLink() override {
    if (!drop_input_) return;
    ::shutdown(fd_.get(), SHUT_WR);
    DropInput(fd_.get());
  }
  int fd() const { return fd_.get(); }

  bool Send(char c) override {
    if (drop_input_ && !hung_up_) DropInput(fd_.get());
    while (!hung_up_) {
      // Waiting for room first lets a caller who stopped reading (a socket
      // whose far end stays open) count as gone instead of holding up the
      // checks for ever. It also serves a non-blocking inherited descriptor.
      pollfd ready = {fd_.get(), POLLOUT, 0};
      int count = ::poll(&ready, 1, stall_ms_);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0 || !(ready.revents & POLLOUT)) {
        hung_up_ = true;
        break;
      }
      ssize_t written = ::write(fd_.get(), &c, 1);
      if (written == 1) return true;
      if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      hung_up_ = true;
    }
    return false;
  }

 private:
  UniqueFd fd_;
  int stall_ms_;
  bool drop_input_;
  bool hung_up_ = false;
};

// The file that stands for the local screen where the screen must not reach
// the caller: TARNOVE_SCREEN, appended to, or nowhere.
UniqueFd OpenScreenTarget(const std::string& path) {
  UniqueFd fd = path.empty() ? OpenFile("/dev/null", O_WRONLY)
                             : OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (!fd.valid() && !path.empty()) return OpenScreenTarget("");
  return fd;
}

bool SameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Standard output and error that are the caller's link itself (a board that
// puts the caller's socket on descriptors 0, 1 and 2) would give the caller
// the local screen and the commands' output besides the echo: they are
// pointed at the screen's own file instead; standard input, which the
// commands inherit, at /dev/null.
void KeepStandardOutputsFrom(int link_fd, const std::string& screen_file) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!SameFile(fd, link_fd)) continue;
    UniqueFd target =
        fd == STDIN_FILENO ? OpenFile("/dev/null", O_RDONLY) : OpenScreenTarget(screen_file);
    if (target.valid()) ::dup2(target.get(), fd);
  }
}

std::string Failure(const char* message, const std::string& detail) {
  return std::string(message) + ": " + detail;
}

std::optional<speed_t> TermiosSpeed(long speed) {
  static constexpr struct {
    long speed;
    speed_t code;
  } kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& entry : kSpeeds) {
    if (entry.speed == speed) return entry.code;
  }
  return std::nullopt;
}

// Raw 8N1 at `speed`, carrier detect ignored, no flow control of either
// kind. HUPCL is cleared too: the door ending must not drop the caller's
// line, which is the board's to hang up.
std::string SetUpTerminal(int fd, speed_t speed, const std::string& path) {
  termios settings;
  if (::tcgetattr(fd, &settings) != 0) {
    return Failure(kDeviceUnavailable, path + ": " + ErrnoText(errno));
  }
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) {
    return Failure(kBadFileName, path + ": the speed cannot be set");
  }
  int result;
  do {
    result = ::tcsetattr(fd, TCSANOW, &settings);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    return Failure(error == EINVAL ? kBadFileName : kDeviceUnavailable,
                   path + ": " + ErrnoText(error));
  }
  // tcsetattr succeeds when any one setting took; the speed must have.
  termios now;
  if (::tcgetattr(fd, &now) != 0) {
    return Failure(kDeviceUnavailable, path + ": " + ErrnoText(errno));
  }
  if (::cfgetospeed(&now) != speed || ::cfgetispeed(&now) != speed) {
    return Failure(kBadFileName, path + ": the device does not take that speed");
  }
  return "";
}

std::unique_ptr<CallerLink> OpenDevice(const std::string& path, const std::string& open_text,
                                       int stall_ms, std::string* error) {
  std::optional<long> speed = OpenTextSpeed(open_text);
  std::optional<speed_t> code = speed ? TermiosSpeed(*speed) : std::nullopt;
  if (!code) {
    *error = Failure(kBadFileName, path + " cannot be set to the speed of " + open_text);
    return nullptr;
  }
  // Non-blocking, so that a modem line without carrier does not hold the
  // open; blocking again below, so that each character waits for room.
  UniqueFd opened = OpenFile(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (!opened.valid()) {
    *error = Failure(kDeviceUnavailable, path + ": " + ErrnoText(errno));
    return nullptr;
  }
  int fd = opened.get();
  auto link = std::make_unique<DescriptorLink>(std::move(opened), stall_ms);
  if (::isatty(fd)) {
    *error = SetUpTerminal(fd, *code, path);
    if (!error->empty()) return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = Failure(kDeviceUnavailable, path + ": " + ErrnoText(errno));
    return nullptr;
  }
  return link;
}

// "fd:N": N as a whole number, or -1.
int DescriptorNumber(const std::string& target) {
  std::string digits = target.substr(3);
  if (digits.empty() || digits.size() > 9) return -1;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
  }
  return std::stoi(digits);
}

std::unique_ptr<CallerLink> OpenDescriptor(int fd, const std::string& name, int stall_ms,
                                           std::string* error) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
    *error = Failure(kBadFileName, name + ": " + ErrnoText(EBADF));
    return nullptr;
  }
  if (fd <= STDERR_FILENO) {
    // The standard descriptors stay as they are for the outside commands;
    // the link writes through its own copy.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0) {
      *error = Failure(kDeviceUnavailable, name + ": " + ErrnoText(errno));
      return nullptr;
    }
    return std::make_unique<DescriptorLink>(UniqueFd(copy), stall_ms);
  }
  int flags = ::fcntl(fd, F_GETFD);
  if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    *error = Failure(kDeviceUnavailable, name + ": " + ErrnoText(errno));
    return nullptr;
  }
  return std::make_unique<DescriptorLink>(UniqueFd(fd), stall_ms);
}

// Connects to one address within `deadline` (NowMilliseconds()); 0 or
// the errno of the failure.
int ConnectBounded(int fd, const addrinfo& address, int64_t deadline) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    pollfd ready = {fd, POLLOUT, 0};
    int count = ::poll(&ready, 1, PollTimeout(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) return ETIMEDOUT;
    if (count < 0) return errno;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

// The addresses of `host`, looked up by `deadline`; nullptr with *why set
// when there are none. getaddrinfo has no bound of its own: a name server
// that does not answer holds it for resolv.conf's timeouts times its
// attempts times its servers. So a name is looked up on glibc's thread for
// it (getaddrinfo_a) and given up at the deadline; a lookup that cannot be
// cancelled is left to end on that thread, its request with it.
addrinfo* LookUpBounded(const std::string& host, const std::string& port, int64_t deadline,
                        std::string* why) {
  struct Lookup {
    std::string host, port;
    addrinfo hints{};
    gaicb request{};
  };
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->port = port;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* addresses = nullptr;
  // An address needs no name server: no thread for it.
  int failed = ::getaddrinfo(host.c_str(), port.c_str(), &lookup->hints, &addresses);
  if (failed == 0) return addresses;
  if (failed != EAI_NONAME) {
    *why = ::gai_strerror(failed);
    return nullptr;
  }
  lookup->hints.ai_flags = AI_NUMERICSERV;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->port.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if ((failed = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr)) != 0) {
    *why = ::gai_strerror(failed);
    return nullptr;
  }
  for (;;) {
    failed = ::gai_error(&lookup->request);
    if (failed != EAI_INPROGRESS) break;
    const int wait_ms = PollTimeout(deadline);
    if (wait_ms == 0) {
      failed = ::gai_cancel(&lookup->request);
      if (failed == EAI_ALLDONE) {
        failed = ::gai_error(&lookup->request);
        break;
      }
      if (failed != EAI_CANCELED) (void)lookup.release();  // still in use on glibc's thread
      *why =
          "the host name lookup took more than " + std::to_string(kTcpConnectSeconds) + " seconds";
      return nullptr;
    }
    const timespec wait = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    const gaicb* waiting[] = {&lookup->request};
    (void)::gai_suspend(waiting, 1, &wait);
  }
  if (failed != 0) {
    *why = ::gai_strerror(failed);
    return nullptr;
  }
  return lookup->request.ar_result;
}

// "tcp:HOST:PORT": the board listens, the door connects. Every address of
// HOST is tried in turn (a board may listen on IPv4 only, and "localhost"
// may name ::1 first), the lookup and all of them within
// kTcpConnectSeconds.
std::unique_ptr<CallerLink> OpenTcp(const std::string& target, int stall_ms, std::string* error) {
  std::string host, port;
  if (!ParseTcpTarget(target, &host, &port)) {
    *error = Failure(kBadFileName, target + ": not tcp:HOST:PORT (an IPv6 address in brackets)");
    return nullptr;
  }
  const int64_t deadline = NowMilliseconds() + int64_t{kTcpConnectSeconds} * 1000;
  std::string why;
  addrinfo* addresses = LookUpBounded(host, port, deadline, &why);
  if (addresses == nullptr) {
    *error = Failure(kDeviceUnavailable, target + ": " + why);
    return nullptr;
  }
  std::string failures;
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    UniqueFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         address->ai_protocol));
    int failure = fd.valid() ? ConnectBounded(fd.get(), *address, deadline) : errno;
    if (failure == 0) {
      ::freeaddrinfo(addresses);
      return std::make_unique<DescriptorLink>(std::move(fd), stall_ms, /*drop_input=*/true);
    }
    char name[NI_MAXHOST] = "?";
    ::getnameinfo(address->ai_addr, address->ai_addrlen, name, sizeof name, nullptr, 0,
                  NI_NUMERICHOST);
    failures += std::string(failures.empty() ? "" : "; ") + name + ": " + ErrnoText(failure);
    if (failure == ETIMEDOUT && PollTimeout(deadline) == 0) break;
  }
  ::freeaddrinfo(addresses);
  *error = Failure(kDeviceUnavailable, target + ": cannot connect (" + failures + ")");
  return nullptr;
}

}  // namespace

bool ParseTcpTarget(const std::string& target, std::string* host, std::string* port) {
  if (target.compare(0, 4, "tcp:") != 0) return false;
  std::string rest = target.substr(4);
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  *host = rest.substr(0, colon);
  *port = rest.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  } else if (host->find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  if (host->empty() || port->empty() || port->size() > 5 ||
      port->find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int number = std::stoi(*port);
  return number >= 1 && number <= 65535;
}

std::string SerialPortTarget(const Environment& environment, int port) {
  std::string value = environment.Get(port == 2 ? "TARNOVE_COM2" : "TARNOVE_COM1");
  if (!value.empty()) return value;
  return port == 2 ? "/dev/ttyS1" : "/dev/ttyS0";
}

std::optional<int> CallerTimeoutSeconds(const Environment& environment) {
  std::string value = environment.Get("TARNOVE_CALLER_TIMEOUT");
  if (value.empty()) return kDefaultCallerTimeoutSeconds;
  if (value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  int seconds = std::stoi(value);
  if (seconds < 1) return std::nullopt;
  return seconds;
}

bool CallerOnStandardOutput(const Environment& environment) {
  for (int port : {1, 2}) {
    std::string target = SerialPortTarget(environment, port);
    if (target == "stdio" || target == "fd:1") return true;
  }
  return false;
}

std::optional<long> OpenTextSpeed(const std::string& open_text) {
  std::string text = UpperCase(open_text);
  if (text.size() < 4 || text.compare(0, 3, "COM") != 0 || text[3] < '0' || text[3] > '9') {
    return std::nullopt;
  }
  size_t start = 4;
  if (start < text.size() && text[start] == ':') ++start;
  size_t comma = text.find(',', start);
  if (comma == std::string::npos ||
      text.compare(comma, std::string::npos, kOpenTextLineSettings) != 0) {
    return std::nullopt;
  }
  std::string digits = text.substr(start, comma - start);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long speed = std::stol(digits);
  if (speed <= 0) return std::nullopt;
  return speed;
}

std::unique_ptr<CallerLink> HostSerialPorts::Open(int port, const std::string& open_text,
                                                  std::string* error) {
  error->clear();
  std::string target = SerialPortTarget(environment_, port);
  std::optional<int> stall_seconds = CallerTimeoutSeconds(environment_);
  if (!stall_seconds) {
    *error = Failure(kBadFileName, "TARNOVE_CALLER_TIMEOUT must be a number of seconds from 1");
    return nullptr;
  }
  const int stall_ms = *stall_seconds * 1000;
  std::unique_ptr<CallerLink> link;
  if (target == "stdio") {
    link = OpenDescriptor(STDOUT_FILENO, "standard output", stall_ms, error);
  } else if (target.compare(0, 3, "fd:") == 0) {
    link = OpenDescriptor(DescriptorNumber(target), target, stall_ms, error);
  } else if (target.compare(0, 4, "tcp:") == 0) {
    link = OpenTcp(target, stall_ms, error);
  } else {
    link = OpenDevice(target, open_text, stall_ms, error);
  }
  if (link) KeepStandardOutputsFrom(static_cast<DescriptorLink&>(*link).fd(), ScreenFile());
  return link;
}

std::unique_ptr<CallerLink> HostSerialPorts::OpenHandle(int handle, std::string* error) {
  error->clear();
  std::optional<int> stall_seconds = CallerTimeoutSeconds(environment_);
  if (!stall_seconds) {
    *error = Failure(kBadFileName, "TARNOVE_CALLER_TIMEOUT must be a number of seconds from 1");
    return nullptr;
  }
  std::unique_ptr<CallerLink> link =
      OpenDescriptor(handle, "comm handle " + std::to_string(handle), *stall_seconds * 1000, error);
  if (link) KeepStandardOutputsFrom(static_cast<DescriptorLink&>(*link).fd(), ScreenFile());
  return link;
}

bool HostSerialPorts::IsOpenHandle(int handle) {
  return handle >= 0 && ::fcntl(handle, F_GETFD) >= 0;
}

bool SerialPortNamed(const Environment& environment, int port) {
  return !environment.Get(port == 2 ? "TARNOVE_COM2" : "TARNOVE_COM1").empty();
}

std::string DescribeSerialTarget(const Environment& environment, int port, bool* ok) {
  const std::string target = SerialPortTarget(environment, port);
  const std::string name = std::string(port == 2 ? "TARNOVE_COM2" : "TARNOVE_COM1") + " " +
                           (SerialPortNamed(environment, port) ? target : "unset, so " + target);
  *ok = true;
  if (target == "stdio") return name + ", the door's standard output";
  if (target.compare(0, 3, "fd:") == 0) {
    *ok = DescriptorNumber(target) >= 0;
    return name + (*ok ? ", a descriptor the board passes (not checked)"
                       : ": not fd:N with N a descriptor number");
  }
  if (target.compare(0, 4, "tcp:") == 0) {
    std::string host, tcp_port;
    *ok = ParseTcpTarget(target, &host, &tcp_port);
    return name + (*ok ? ", where the board listens while it runs the door (not checked)"
                       : ": not tcp:HOST:PORT (an IPv6 address in brackets)");
  }
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    *ok = false;
    return name + ": " + ErrnoText(errno);
  }
  if (::access(target.c_str(), R_OK | W_OK) != 0) {
    *ok = false;
    return name + ": not readable and writable (" + ErrnoText(errno) + ")";
  }
  return name + (S_ISCHR(st.st_mode) ? ", a device" : ", a file written as it is");
}

std::string HostSerialPorts::ScreenFile() const { return environment_.Get("TARNOVE_SCREEN"); }

void KeepScreenFromCallerOnStandardOutput(const Environment& environment) {
  if (!CallerOnStandardOutput(environment) || !SameFile(STDERR_FILENO, STDOUT_FILENO)) return;
  UniqueFd target = OpenScreenTarget(environment.Get("TARNOVE_SCREEN"));
  if (target.valid()) ::dup2(target.get(), STDERR_FILENO);
}

void OpenClosedStandardDescriptors(const Environment& environment) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // The lowest free descriptor is the closed one.
    UniqueFd opened = fd == STDIN_FILENO ? OpenFile("/dev/null", O_RDONLY)
                                         : OpenScreenTarget(environment.Get("TARNOVE_SCREEN"));
    if (opened.get() == fd) {
      ::fcntl(opened.Release(), F_SETFD, 0);  // standard descriptors are inherited
    } else if (opened.valid()) {
      ::dup2(opened.get(), fd);
    }
  }
}

}  // namespace tarnove
