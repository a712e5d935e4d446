// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/environment.h"

namespace tarnove {
namespace {

// A pseudo-terminal whose slave stands for the caller's serial device.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    char name[PATH_MAX];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Tests put this path in TARNOVE_COM1 or TARNOVE_COM2, so the link opens the device by name
    // and gets a descriptor of its own, separate from slave_.
    path_ = name;
  }
  ~PseudoTerminal() {
    CloseMaster();
    ::close(slave_);
  }
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }
  // Closing the master is how a test hangs up on the link. The -1 keeps the destructor's second
  // call from closing a descriptor number that has since been given to something else.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // What has arrived at the master within a short wait.
  std::string Received() {
    std::string bytes;
    pollfd ready = {master_, POLLIN, 0};
    // The 200 ms start afresh after each read, so this returns once the line has been quiet that
    // long, not 200 ms after the call. A hang-up with no data left ends the loop as well.
    while (::poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN)) {
      char buffer[256];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

 private:
  int master_ = -1;
  // Held open for the whole test so that the terminal's settings can be read back. It is also an
  // open descriptor on path(), which is why callers of OpenFlagsOf pass it as `except`.
  int slave_ = -1;
  std::string path_;
};

// The fdinfo flags of the descriptor other than `except` that is open on
// `path`; -1 when there is none.
long OpenFlagsOf(const std::string& path, int except) {
  // Each entry here is a symbolic link named after a descriptor number and leading to the open
  // file, so comparing link targets with `path` finds descriptors the test was never given.
  DIR* dir = ::opendir("/proc/self/fd");
  long flags = -1;
  while (dirent* entry = ::readdir(dir)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the string is built from the length. The entries "."
    // and ".." are no links: readlink fails on them and they are passed over here.
    if (length <= 0 || std::string(target, static_cast<size_t>(length)) != path) continue;
    if (std::atoi(entry->d_name) == except) continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        // The kernel prints the flags in octal; read as decimal, the O_ constants would not match.
        // On x86, for example, 02000002 is O_CLOEXEC (02000000) with O_RDWR (02).
        info >> std::oct >> flags;
        break;
      }
    }
  }
  ::closedir(dir);
  return flags;
}

void SendAll(CallerLink& link, const std::string& bytes) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the test's later
  // checks still run.
  for (char c : bytes) ASSERT_TRUE(link.Send(c));
}

class SerialTest : public testing::Test {
 protected:
  // Writing to a pipe or socket whose far end is closed raises SIGPIPE, which by default ends the
  // process. Ignored, the write fails with EPIPE instead, and the hang-up tests live to look at
  // what Send returns.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  std::unique_ptr<CallerLink> Open(std::vector<std::string> env, int port,
                                   const std::string& open_text) {
    // The environment and the ports are gone when this returns, while the link lives on in the
    // test. A link must therefore keep no reference to either of them.
    ListEnvironment environment(std::move(env));
    HostSerialPorts ports(environment);
    return ports.Open(port, open_text, &error_);
  }
  // Set by the last Open that failed. Open does not clear it first, so it means something only
  // right after a nullptr.
  std::string error_;
};

TEST(OpenTextSpeedTest, Table) {
  struct Case {
    const char* open_text;
    long speed;  // 0: none
  } cases[] = {
      {"COM1:19200,N,8,1,CS,DS,CD", 19200}, {"COM2:2400,N,8,1,CS,DS,CD", 2400},
      {"com1:9600,n,8,1,cs,ds,cd", 9600},   {"COM1115200,N,8,1,CS,DS,CD", 115200},
      {"COM1:14400,N,8,1,CS,DS,CD", 14400}, {"COM1:0,N,8,1,CS,DS,CD", 0},
      {"COM1:,N,8,1,CS,DS,CD", 0},          {"COM1:FAST,N,8,1,CS,DS,CD", 0},
      {"COM1:1E5,N,8,1,CS,DS,CD", 0},       {"COM1:-9600,N,8,1,CS,DS,CD", 0},
      {"COM1:9600,E,7,1,CS,DS,CD", 0},      {"COM1:9600", 0},
      {"TELNET9600,N,8,1,CS,DS,CD", 0},     {"COM1:99999999999,N,8,1,CS,DS,CD", 0},
  };
  for (const Case& c : cases) {
    // value_or(0) turns nullopt into the table's 0. In "COM1115200" the colon is missing: the port
    // is the single digit 1 and the speed is the remaining 115200.
    std::optional<long> speed = OpenTextSpeed(c.open_text);
    EXPECT_EQ(speed.value_or(0), c.speed) << c.open_text;
  }
}

TEST(SerialPortTargetTest, DefaultsAndStandardOutput) {
  ListEnvironment none({});
  EXPECT_EQ(SerialPortTarget(none, 1), "/dev/ttyS0");
  EXPECT_EQ(SerialPortTarget(none, 2), "/dev/ttyS1");
  EXPECT_FALSE(CallerOnStandardOutput(none));
  ListEnvironment set({"TARNOVE_COM1=", "TARNOVE_COM2=/dev/pts/7"});
  EXPECT_EQ(SerialPortTarget(set, 1), "/dev/ttyS0");
  EXPECT_EQ(SerialPortTarget(set, 2), "/dev/pts/7");
  // One port on standard output is enough, whichever it is, and "fd:1" counts as "stdio" does
  // because descriptor 1 is standard output.
  for (const char* entry : {"TARNOVE_COM1=stdio", "TARNOVE_COM2=stdio", "TARNOVE_COM2=fd:1"}) {
    EXPECT_TRUE(CallerOnStandardOutput(ListEnvironment({entry}))) << entry;
  }
  EXPECT_FALSE(CallerOnStandardOutput(ListEnvironment({"TARNOVE_COM1=fd:5"})));
}

TEST_F(SerialTest, DeviceIsSetRawAtTheSpeedWithoutWaitingForCarrier) {
  PseudoTerminal pty;
  auto link = Open({"TARNOVE_COM1=" + pty.path()}, 1, "COM1:19200,N,8,1,CS,DS,CD");
  ASSERT_TRUE(link) << error_;

  termios settings;
  // The settings belong to the terminal, not to a descriptor, so what the link set through its own
  // descriptor can be read here through the test's.
  ASSERT_EQ(::tcgetattr(pty.slave(), &settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), B19200);
  EXPECT_EQ(::cfgetispeed(&settings), B19200);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // One masked comparison with 0 checks that all four are off: parity, the second stop bit,
  // hardware flow control, and dropping the modem lines on the last close.
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // With IXON left on, a Ctrl-S typed by the caller would stop the output; with ICRNL, the
  // caller's CR would arrive as LF.
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_cc[VMIN], 1);

  long flags = OpenFlagsOf(pty.path(), pty.slave());
  ASSERT_GE(flags, 0);
  // Opening without waiting for carrier must not leave its mark: the descriptor has to be a
  // blocking one by the time Open returns.
  EXPECT_EQ(flags & O_NONBLOCK, 0) << "left non-blocking";
  EXPECT_NE(flags & O_CLOEXEC, 0) << "the outside commands would inherit the caller";
  // The access mode is a small number within the flags, not a bit of its own, so it is cut out
  // with O_ACCMODE and compared whole.
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);

  // Raw: the bytes go out as they are, LF not turned into CR LF.
  SendAll(*link, "A\n\rB\x1b[0m");
  EXPECT_EQ(pty.Received(), "A\n\rB\x1b[0m");
  link.reset();
  EXPECT_EQ(OpenFlagsOf(pty.path(), pty.slave()), -1) << "the link was not closed";
}

TEST_F(SerialTest, SpeedTheHostCannotSetIsAnError) {
  PseudoTerminal pty;
  // 14400 is a valid speed to OpenTextSpeed, but termios has no constant for it, so a terminal
  // refuses it. The same open text works with "stdio" in a later test, where there is no terminal
  // to set.
  for (const char* open_text : {"COM1:14400,N,8,1,CS,DS,CD", "COM1:0,N,8,1,CS,DS,CD",
                                "COM1:FAST,N,8,1,CS,DS,CD", "COM1:,N,8,1,CS,DS,CD"}) {
    EXPECT_FALSE(Open({"TARNOVE_COM1=" + pty.path()}, 1, open_text)) << open_text;
    EXPECT_EQ(error_.rfind("Bad file name or number: ", 0), 0u) << error_;
  }
  // After four failed opens no descriptor but the test's own may be left on the device: an error
  // path has to close what it opened.
  EXPECT_EQ(OpenFlagsOf(pty.path(), pty.slave()), -1);
}

TEST_F(SerialTest, SecondPortAndMissingDevice) {
  PseudoTerminal pty;
  // Port 1 names a device that does not exist, so success shows that opening port 2 does not
  // depend on port 1's entry.
  auto link = Open({"TARNOVE_COM1=/nonexistent/tty", "TARNOVE_COM2=" + pty.path()}, 2,
                   "COM2:38400,N,8,1,CS,DS,CD");
  ASSERT_TRUE(link) << error_;
  termios settings;
  ASSERT_EQ(::tcgetattr(pty.slave(), &settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), B38400);

  EXPECT_FALSE(Open({"TARNOVE_COM1=/nonexistent/tty"}, 1, "COM1:38400,N,8,1,CS,DS,CD"));
  EXPECT_EQ(error_, "Device unavailable: /nonexistent/tty: No such file or directory");
}

TEST_F(SerialTest, SendFailsOnceTheCallerHangsUp) {
  PseudoTerminal pty;
  auto link = Open({"TARNOVE_COM1=" + pty.path()}, 1, "COM1:2400,N,8,1,CS,DS,CD");
  ASSERT_TRUE(link) << error_;
  SendAll(*link, "Hi");
  pty.CloseMaster();
  // With the master closed, writes to the slave fail. The second call checks that the link goes on
  // reporting failure.
  EXPECT_FALSE(link->Send('!'));
  EXPECT_FALSE(link->Send('!'));
}

TEST_F(SerialTest, InheritedDescriptorIsClosedOnExecAndOwnedByTheLink) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::fcntl(pair[1], F_SETFD, 0);  // as the board passes it
  // The open text need not parse here: an inherited descriptor is used as it comes, with no speed
  // to set.
  auto link = Open({"TARNOVE_COM2=fd:" + std::to_string(pair[1])}, 2, "anything");
  ASSERT_TRUE(link) << error_;
  EXPECT_NE(::fcntl(pair[1], F_GETFD) & FD_CLOEXEC, 0);
  SendAll(*link, "PASS\n\r");
  char buffer[16];
  // Six one-byte sends are already waiting in the stream socket, so a single read returns them
  // joined together.
  EXPECT_EQ(::read(pair[0], buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "PASS\n\r");

  ::close(pair[0]);
  EXPECT_FALSE(link->Send('x'));  // EPIPE: the caller hung up
  link.reset();
  // The link took over the descriptor it was named, so the number is no longer open once the link
  // is gone. The test must not close pair[1] itself.
  EXPECT_EQ(::fcntl(pair[1], F_GETFD), -1);
}

TEST_F(SerialTest, NonBlockingInheritedDescriptorWaitsForRoom) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The kernel raises this to its own minimum, so the buffer holds more than one byte. Each
  // one-byte send is charged much more than a byte, though, so few of them fit.
  int small = 1;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
  // On this descriptor a write to a full buffer fails at once with EAGAIN. Send has to wait for
  // room then, and not take it for a hang-up.
  auto link = Open({"TARNOVE_COM1=fd:" + std::to_string(pair[1])}, 1, "");
  ASSERT_TRUE(link) << error_;
  std::string received;
  std::thread reader([&] {
    // The pause gives the sender time to fill the buffer before anything is read. It is far below
    // the default caller timeout of 120 seconds, so no send should give up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pair[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<size_t>(n));
    }
  });
  std::string bytes(300, 'x');
  SendAll(*link, bytes);
  // The reader stops only at the end of the stream, which comes when the link closes its end.
  // Joining before this reset would wait forever.
  link.reset();
  reader.join();
  ::close(pair[0]);
  EXPECT_EQ(received, bytes);
}

TEST_F(SerialTest, CallerWhoStopsReadingCountsAsGone) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int small = 1;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto link =
      Open({"TARNOVE_COM1=fd:" + std::to_string(pair[1]), "TARNOVE_CALLER_TIMEOUT=1"}, 1, "");
  ASSERT_TRUE(link) << error_;
  // The far end stays open and never reads: once the buffer is full, the
  // send gives up after the timeout instead of blocking.
  bool sent = true;
  // The limit of 1,048,576 sends only keeps the test from running on if Send never fails; the
  // small buffer fills long before that.
  for (int i = 0; i < 1 << 20 && sent; ++i) sent = link->Send('x');
  EXPECT_FALSE(sent);
  EXPECT_FALSE(link->Send('x'));
  ::close(pair[0]);
}

TEST(CallerTimeoutTest, Table) {
  struct Case {
    const char* value;
    std::optional<int> seconds;
  } cases[] = {{"", 120},
               {"1", 1},
               {"300", 300},
               {"0", std::nullopt},
               {"-5", std::nullopt},
               {"5s", std::nullopt},
               {"9999999", std::nullopt}};
  for (const Case& c : cases) {
    // An empty value gives the default, as an unset one does. "5s" is refused outright, not read
    // as 5, and 9999999 is refused although it is a whole number, so there is an upper limit too.
    ListEnvironment environment({std::string("TARNOVE_CALLER_TIMEOUT=") + c.value});
    EXPECT_EQ(CallerTimeoutSeconds(environment), c.seconds) << c.value;
  }
}

TEST_F(SerialTest, BadDescriptorIsAnError) {
  // A malformed number and a well-formed one with no open descriptor behind it get the same DOS
  // message; what differs is the detail after the colon.
  for (const char* target : {"fd:", "fd:x", "fd:-1", "fd:999999", "fd:1234567890"}) {
    EXPECT_FALSE(Open({std::string("TARNOVE_COM1=") + target}, 1, "")) << target;
    EXPECT_EQ(error_.rfind("Bad file name or number: ", 0), 0u) << target << ": " << error_;
  }
}

TEST_F(SerialTest, StdioWritesToStandardOutputThroughItsOwnDescriptor) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // The test framework reports on standard output too, so it is saved here and put back before the
  // first check that follows. Until then results are only stored: an ASSERT that returned early
  // would leave standard output on the pipe.
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  auto link = Open({"TARNOVE_COM1=stdio"}, 1, "COM1:14400,N,8,1,CS,DS,CD");
  bool sent = link && link->Send('Z');
  link.reset();
  // Standard output stays open for the outside commands after the link.
  bool still_open = ::fcntl(STDOUT_FILENO, F_GETFD) == 0;
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pipe_fds[1]);
  char c = 0;
  // By now the link, standard output and pipe_fds[1] no longer hold the pipe's write end. Had no
  // byte been sent, this read would return 0 instead of blocking.
  EXPECT_EQ(::read(pipe_fds[0], &c, 1), 1);
  ::close(pipe_fds[0]);
  EXPECT_TRUE(sent) << error_;
  EXPECT_EQ(c, 'Z');
  // The test above was for exactly 0, which means open and also without close-on-exec, so commands
  // started later still inherit a standard output.
  EXPECT_TRUE(still_open);
}

TEST(TcpTargetTest, Table) {
  struct Case {
    const char* target;
    const char* host;  // "" when malformed
    const char* port = "";
  } cases[] = {
      {"tcp:127.0.0.1:8888", "127.0.0.1", "8888"},
      {"tcp:localhost:1", "localhost", "1"},
      {"tcp:[::1]:65535", "::1", "65535"},
      {"tcp:::1:23", ""},  // an IPv6 address needs its brackets
      {"tcp:127.0.0.1", ""},
      {"tcp::23", ""},
      {"tcp:host:0", ""},
      {"tcp:host:65536", ""},
      {"tcp:host:23a", ""},
      {"tcp:host:", ""},
      {"TCP:host:23", ""},
  };
  for (const Case& c : cases) {
    std::string host, port;
    const bool parsed = ParseTcpTarget(c.target, &host, &port);
    EXPECT_EQ(parsed, *c.host != '\0') << c.target;
    // The outputs are compared only after success; what a failed parse leaves in them is not part
    // of what is tested.
    if (parsed) {
      EXPECT_EQ(host, c.host) << c.target;
      EXPECT_EQ(port, c.port) << c.target;
    }
  }
}

// A board waiting for its door on a loopback port, IPv4 only as WWIV
// listens.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in `address` is still 0, which asks the kernel for any free one; getsockname then
    // fills in the number it chose. Tests can so run side by side without a fixed port.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& port() const { return port_; }
  // The kernel completes a connection as soon as the socket listens. That is why a test can call
  // Open first and Accept afterwards on the same thread.
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  void Close() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string port_;
};

// Reads `fd` to its end: what arrived, and whether the end was an orderly
// close rather than a reset.
std::string ReadToEnd(int fd, bool* orderly) {
  std::string bytes;
  char buffer[4096];
  // Blocks until the far end closes, so the link must be destroyed before this is called.
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    *orderly = n == 0;
    return bytes;
  }
}

// The door connects, to an address or a name, the caller's keystrokes are
// taken and dropped, and the end is an orderly close that loses nothing,
// not a reset for unread input.
TEST_F(SerialTest, TcpLinkConnectsSendsAndClosesInOrder) {
  // "localhost" may resolve to ::1 as well, where this IPv4 listener does not answer. The link
  // then has to go on to 127.0.0.1.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Listener board;
    auto link = Open({"TARNOVE_COM1=tcp:" + std::string(host) + ":" + board.port()}, 1,
                     "COM1:38400,N,8,1,CS,DS,CD");
    ASSERT_TRUE(link) << error_;
    const int caller = board.Accept();
    ASSERT_GE(caller, 0);
    const std::string keys(100000, 'k');
    // Closing a TCP socket with unread input makes the kernel send a reset, and a reset can cost
    // the far end data it has not read yet. This much typing makes sure there is input to drop.
    ASSERT_EQ(::write(caller, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    SendAll(*link, "Checking File ----=> GAME.ZIP\n\r");
    // No Send follows these keys, so only the link's closing can still drop them. The 50 ms pause
    // lets them reach its socket first.
    ASSERT_EQ(::write(caller, "more keys", 9), 9);  // after the last line, before the end
    ::usleep(50000);
    link.reset();
    bool orderly = false;
    EXPECT_EQ(ReadToEnd(caller, &orderly), "Checking File ----=> GAME.ZIP\n\r");
    EXPECT_TRUE(orderly) << "the connection was reset";
    ::close(caller);
  }
}

TEST_F(SerialTest, TcpLinkThatCannotConnectIsAnError) {
  Listener board;
  const std::string port = board.port();
  // Binding and closing yields a port number that was free a moment ago, so the connection is
  // refused at once instead of timing out.
  board.Close();  // nobody listens there now
  EXPECT_FALSE(Open({"TARNOVE_COM1=tcp:127.0.0.1:" + port}, 1, "COM1:38400,N,8,1,CS,DS,CD"));
  EXPECT_EQ(error_, "Device unavailable: tcp:127.0.0.1:" + port +
                        ": cannot connect (127.0.0.1: Connection refused)");
  // A malformed target is a "Bad file name or number", unlike a well-formed one that cannot be
  // reached, which is "Device unavailable".
  for (const char* target : {"tcp:127.0.0.1", "tcp:::1:23", "tcp:host:0"}) {
    EXPECT_FALSE(Open({std::string("TARNOVE_COM1=") + target}, 1, "")) << target;
    EXPECT_EQ(error_.rfind("Bad file name or number: ", 0), 0u) << target << ": " << error_;
  }
}

// A host name whose lookup never ends (a name server that does not
// answer) is given up within kTcpConnectSeconds, with an error that says
// so. The name server is a silent socket of the test's own, named by a
// resolv.conf mounted over the host's in a mount namespace of the test's
// own. It runs in a process started afresh (a death test's), whose
// resolver has read no resolv.conf yet; where the process may not make a
// namespace, it ends with status 77 and the test passes without a check.
[[noreturn]] void ExitSaying(const std::string& what, int status) {
  // EXPECT_EXIT matches its pattern against the child's standard error, so the reason has to go
  // there. _Exit then ends the process without running destructors or exit handlers.
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(status);
}

[[noreturn]] void OpenWithASilentNameServer() {
  // Making the mounts private, and all below them, keeps the resolv.conf mounted later from
  // spreading back to the host's namespace.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ExitSaying(std::string("no mount namespace of the test's own: ") + std::strerror(errno), 77);
  }
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(0x7f534d01);  // 127.83.77.1
  // The socket is bound but never read. Queries are accepted and stay unanswered; with nothing
  // bound, the kernel would report the port unreachable and the lookup could fail early instead of
  // hanging.
  if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ExitSaying(std::string("no name server socket: ") + std::strerror(errno), 77);
  }
  char dir[] = "/tmp/serial_test_XXXXXX";
  if (::mkdtemp(dir) == nullptr) ExitSaying("mkdtemp", 1);
  const std::string resolv = std::string(dir) + "/resolv.conf";
  // The resolver's own wait of 30 seconds is well above kTcpConnectSeconds, so it cannot be what
  // ends the lookup. The temporary stream is closed at the end of this statement, so the text is
  // in the file before the mount.
  std::ofstream(resolv) << "nameserver 127.83.77.1\noptions timeout:30 attempts:1\n";
  // A bind mount holds on to the file itself, so its name and directory can be removed right away
  // and nothing is left in /tmp.
  const bool mounted = ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(resolv.c_str());
  ::rmdir(dir);
  if (!mounted) ExitSaying(std::string("cannot mount resolv.conf: ") + std::strerror(errno), 77);
  // The top-level domain .invalid is reserved and never registered, so the name cannot lead to a
  // real host.
  ListEnvironment environment({"TARNOVE_COM1=tcp:board.tarnove-test.invalid:2323"});
  HostSerialPorts ports(environment);
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  if (ports.Open(1, "", &error)) ExitSaying("connected", 1);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string expected =
      "Device unavailable: tcp:board.tarnove-test.invalid:2323: the host name lookup took more "
      "than " +
      std::to_string(kTcpConnectSeconds) + " seconds";
  if (error != expected) ExitSaying("error \"" + error + "\", not \"" + expected + "\"", 1);
  // Five seconds of slack allow for a slow machine: 10 + 5 = 15, still below the resolver's 30, so
  // a lookup that ran its full course would fail here.
  if (took > std::chrono::seconds(kTcpConnectSeconds + 5)) {
    ExitSaying("took " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) +
                   " s",
               1);
  }
  ExitSaying("bounded", 0);
}

TEST(TcpLookupTest, AHostNameLookupThatHangsIsBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      OpenWithASilentNameServer(),
      [](int status) {
        // Status 77 stands for a set-up the host does not permit and passes. Status 1 fails,
        // whatever the message.
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77);
      },
      "bounded|no mount namespace|no name server socket|cannot mount");
}

}  // namespace
}  // namespace tarnove
