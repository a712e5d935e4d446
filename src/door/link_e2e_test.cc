// SPDX-License-Identifier: GPL-2.0-or-later
// The built door on the links today's boards hand it: the caller's socket as
// standard input, output and error, a closed standard error, a terminal as
// the local screen, and DOOR32.SYS with its comm handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Lines = std::vector<std::string>;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Reads `fd` in a thread of its own while `run` runs, as a caller does (a
// socket takes only a few single-byte writes that nobody reads), and
// returns all that arrived.
std::string Collect(int fd, const std::function<void()>& run) {
  std::atomic<bool> ended{false};
  std::string received;
  std::thread reader([&] {
    for (;;) {
      const bool done = ended;
      pollfd ready = {fd, POLLIN, 0};
      int count = ::poll(&ready, 1, done ? 250 : 20);
      if (count > 0 && (ready.revents & POLLIN)) {
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        received.append(buffer, static_cast<size_t>(n));
      } else if (count != 0 || done) {
        return;
      }
    }
  });
  run();
  ended = true;
  reader.join();
  return received;
}

// Everything waiting at `fd` now (the door has ended).
std::string Drain(int fd) {
  std::string received;
  for (;;) {
    pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0 || !(ready.revents & POLLIN)) break;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

// Lines joined with CR LF, each ended.
std::string Text(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A DOOR.SYS of 52 lines for a caller on COM1, node 1, no ANSI.
std::string DoorSys() {
  Lines lines = {"COM1:", "38400", "Y", "1", "38400"};
  while (lines.size() < 52) lines.push_back("X");
  return Text(lines);
}

// A DOOR32.SYS: comm type, handle, then the usual lines, emulation (line
// 10) and node (line 11).
std::string Door32(const std::string& comm_type, int handle, const std::string& emulation,
                   const std::string& node) {
  return Text({comm_type, std::to_string(handle), "38400", "Test BBS", "7", "Jane Doe", "jane",
               "100", "60", emulation, node});
}

// A board: configuration, node directory, uploads, quarantine, signatures.
class LinkTest : public testing::Test {
 protected:
  LinkTest() {
    for (const std::string& dir : {bbs_, node_, upload_, hold_}) MakeDirectories(dir);
    WriteEicarDatabase(root_ / "clamav");
    WriteFile(bbs_ + "/TARNOVE.CFG",
              Text({"Test board", "", "", "", "", hold_, "1990", "", "BBSAD.TXT"}));
    MakeZip(upload_ + "/GOOD.ZIP", {{.name = "readme.txt", .content = "A fine program."}});
  }

  ProcessOptions Options(const Lines& extra_env) const {
    Lines env = {"PATHTARNOVE=" + bbs_ + ";", "TARNOVE_CLAMAV_DB=" + root_ / "clamav"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    ProcessOptions options;
    options.cwd = upload_;
    options.env = DoorEnvironment(env);
    options.timeout_seconds = 60;
    return options;
  }

  // The same, the in-process engine's database an empty directory.
  ProcessOptions WithoutSignatures(ProcessOptions options) const {
    MakeDirectories(root_ / "no-signatures");
    for (std::string& entry : options.env) {
      if (entry.starts_with("TARNOVE_CLAMAV_DB=")) {
        entry = "TARNOVE_CLAMAV_DB=" + root_ / "no-signatures";
      }
    }
    return options;
  }

  TempDir root_;
  const std::string bbs_ = root_ / "bbs";
  const std::string node_ = root_ / "node1";
  const std::string upload_ = root_ / "upload";
  const std::string hold_ = root_ / "hold";
};

// A socket pair: the door's end and the caller's.
struct SocketPair {
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE();
  }
  ~SocketPair() {
    for (int fd : fds) ::close(fd);
  }
  int door() const { return fds[0]; }
  int caller() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

// socat's stderr option, and some door launchers, put the caller's socket
// on descriptors 0, 1 and 2: the caller must get the echo once, and the
// local screen goes nowhere, or to TARNOVE_SCREEN.
TEST_F(LinkTest, CallerSocketOnEveryStandardDescriptorGetsTheEchoOnce) {
  WriteFile(node_ + "/DOOR.SYS", DoorSys());
  for (bool screen_file : {false, true}) {
    SCOPED_TRACE(screen_file ? "TARNOVE_SCREEN set" : "no TARNOVE_SCREEN");
    SocketPair pair;
    const std::string screen = root_ / "screen.txt";
    Lines env = {"TARNOVE_COM1=stdio"};
    if (screen_file) env.push_back("TARNOVE_SCREEN=" + screen);
    ProcessOptions options = Options(env);
    options.stdio_fd = pair.door();
    ProcessResult result;
    const std::string received = Collect(pair.caller(), [&] {
      result = RunProcess({TarnoveBinary(), node_ + "/DOOR.SYS"}, options);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Count(received, "File Detected ----=> GOOD.ZIP"), 1u) << received;
    EXPECT_EQ(Count(received, "Checking CRC -----=> "), 1u) << received;
    EXPECT_EQ(Count(received, "Testing: "), 0u) << "a command's output reached the caller";
    const std::string shown = ReadFile(screen);
    EXPECT_EQ(Count(shown, "Checking File ----=> GOOD.ZIP"), screen_file ? 1u : 0u) << shown;
    EXPECT_EQ(ListDirectory(hold_), Lines{});
  }
}

// Not even an error from before the link is open reaches the caller.
TEST_F(LinkTest, EarlyErrorOnASharedSocketStaysOffTheLine) {
  MakeDirectories(node_ + "/DOOR.SYS");  // in the way of the drop file
  SocketPair pair;
  const std::string screen = root_ / "screen.txt";
  ProcessOptions options = Options({"TARNOVE_COM1=stdio", "TARNOVE_SCREEN=" + screen});
  options.stdio_fd = pair.door();
  ProcessResult result;
  const std::string received = Collect(pair.caller(), [&] {
    result = RunProcess({TarnoveBinary(), node_ + "/DOOR.SYS"}, options);
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(received, "");
  EXPECT_NE(ReadFile(screen).find("Path/File access error\nHit any key to return to system\n"),
            std::string::npos)
      << ReadFile(screen);
}

TEST_F(LinkTest, ClosedStandardErrorSendsTheScreenToItsFile) {
  WriteFile(node_ + "/DOOR.SYS", DoorSys());
  SocketPair pair;
  const std::string screen = root_ / "screen.txt";
  ProcessOptions options = Options({"TARNOVE_COM1=stdio", "TARNOVE_SCREEN=" + screen});
  options.stdio_fd = pair.door();
  options.close_stderr = true;
  ProcessResult result;
  const std::string received = Collect(pair.caller(), [&] {
    result = RunProcess({TarnoveBinary(), node_}, options);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Count(received, "Checking CRC -----=> "), 1u) << received;
  EXPECT_EQ(Count(ReadFile(screen), "Checking File ----=> GOOD.ZIP"), 1u) << ReadFile(screen);
}

// On a terminal the sysop's prompt must not come back in the door's colours.
TEST_F(LinkTest, TerminalScreenGetsItsColoursBackAtTheEnd) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ProcessOptions options = Options({});
  options.stdio_fd = slave;
  ProcessResult result = RunProcess({TarnoveBinary()}, options);
  ::close(slave);
  std::string shown = Drain(master);
  ::close(master);
  EXPECT_EQ(result.status, 0);
  const std::string reset = "\x1b[0m";
  ASSERT_GE(shown.size(), reset.size());
  EXPECT_EQ(shown.substr(shown.size() - reset.size()), reset);
}

// DOOR32.SYS comm type 2: the caller is on the handle of line 2, a socket
// the board left open, in ANSI when line 10 says so; the drop file may be
// named or found in its directory, and stays as the board wrote it.
TEST_F(LinkTest, Door32TelnetHandleCarriesTheEcho) {
  struct Case {
    const char* what;
    const char* emulation;
    bool by_directory;
  } cases[] = {
      {"ANSI, named directly", "1", false},
      {"ASCII, found in its directory", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    // The board's own number for the handle, closed on exec unless kept.
    const int handle = ::fcntl(pair.door(), F_DUPFD_CLOEXEC, 10);
    const std::string drop_file = Door32("2", handle, c.emulation, "2");
    WriteFile(node_ + "/DOOR32.SYS", drop_file);
    ProcessOptions options = Options({});
    options.keep_fds = {handle};
    ProcessResult result;
    const std::string received = Collect(pair.caller(), [&] {
      result =
          RunProcess({TarnoveBinary(), c.by_directory ? node_ : node_ + "/DOOR32.SYS"}, options);
    });
    ::close(handle);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(Count(received, "Checking CRC -----=> "), 1u) << received;
    const std::string white = "\x1b[1;37;40m";
    EXPECT_EQ(
        received.find(white + "Tarnove File Test Utility 1.0\x1b[0m\n\r") != std::string::npos,
        c.emulation[0] == '1')
        << received;
    EXPECT_EQ(received.find('\x1b') == std::string::npos, c.emulation[0] == '0') << received;
    EXPECT_EQ(ReadFile(node_ + "/DOOR32.SYS"), drop_file);
    EXPECT_EQ(ListDirectory(node_), Lines{"DOOR32.SYS"});
    EXPECT_EQ(ListDirectory(bbs_), Lines{"TARNOVE.CFG"});  // node 002's files are gone again
    ::unlink((node_ + "/DOOR32.SYS").c_str());
  }
}

// Comm type 0: local mode, the log beside the drop file.
TEST_F(LinkTest, Door32LocalRunsWithoutACaller) {
  const std::string drop_file = Door32("0", 0, "1", "3");
  WriteFile(node_ + "/DOOR32.SYS", drop_file);
  MakeZip(upload_ + "/OLD.ZIP", {{.name = "old.txt", .content = "old", .year = 1985}});
  ProcessResult result = RunProcess({TarnoveBinary(), node_}, Options({}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(node_ + "/DOOR32.SYS"), drop_file);
  EXPECT_EQ(ReadFile(node_ + "/CALLERS.TMP"), "        OLD.ZIP Failed DATE check!\r\n");
  EXPECT_EQ(ListDirectory(hold_), (Lines{"OLD.ZIP", "OLD.ZIP.txt"}));
  // The record takes node and caller from DOOR32.SYS (lines 11 and 6).
  auto record = ReadRecord(hold_ + "/OLD.ZIP.txt");
  std::vector<std::pair<std::string, std::string>> who;
  for (const auto& line : record) {
    if (line.first == "Node" || line.first == "Caller") who.push_back(line);
  }
  EXPECT_EQ(who, (std::vector<std::pair<std::string, std::string>>{{"Node", "003"},
                                                                   {"Caller", "Jane Doe"}}));
  EXPECT_EQ(ListDirectory(bbs_), Lines{"TARNOVE.CFG"});
}

// A board waiting for its door on a TCP port of the loopback interface,
// as ENiGMA's io: socket and WWIV's Listen Socket Port do. It takes one
// connection, types at the door as a caller would, and keeps what
// arrives until the door closes the connection.
class WaitingBoard {
 public:
  WaitingBoard() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] {
      pollfd ready = {listener_, POLLIN, 0};
      if (::poll(&ready, 1, 30000) <= 0) return;
      const int caller = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (caller < 0) return;
      connected_ = true;
      const std::string keys = "y\r\ny\r\n";
      (void)!::write(caller, keys.data(), keys.size());
      char buffer[4096];
      for (;;) {
        ssize_t n = ::read(caller, buffer, sizeof buffer);
        if (n <= 0) {
          orderly_end_ = n == 0;
          break;
        }
        received_.append(buffer, static_cast<size_t>(n));
      }
      ::close(caller);
    });
  }
  ~WaitingBoard() {
    if (thread_.joinable()) Finish();
  }
  std::string Target() const { return "tcp:127.0.0.1:" + port_; }
  // Once the door has ended: what the caller received.
  std::string Finish() {
    ::shutdown(listener_, SHUT_RDWR);  // a door that never connected
    thread_.join();
    ::close(listener_);
    return received_;
  }
  bool connected() const { return connected_; }
  bool orderly_end() const { return orderly_end_; }

 private:
  int listener_ = -1;
  std::string port_;
  std::thread thread_;
  std::string received_;
  std::atomic<bool> connected_{false};
  bool orderly_end_ = false;
};

// TARNOVE_COM1=tcp:HOST:PORT: the door connects to the board, the caller
// gets the echo on that connection and nothing else, and the end is an
// orderly close. ENiGMA writes DOOR.SYS (COM1:) or a DOOR32.SYS of handle
// -1 for such a door; both take TARNOVE_COM1.
TEST_F(LinkTest, TcpLinkToABoardThatWaitsForItsDoor) {
  struct Case {
    const char* what;
    std::string drop_file_name;
    std::string drop_file;
  } cases[] = {
      {"DOOR.SYS", "DOOR.SYS", DoorSys()},
      {"DOOR32.SYS with handle -1", "door32.sys",
       Text({"2", "-1", "115200", "ENiGMA-BBS", "1", "Jane Doe", "jane", "10", "546", "0", "1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(node_ + "/" + c.drop_file_name, c.drop_file);
    WaitingBoard board;
    ProcessResult result = RunProcess({TarnoveBinary(), node_ + "/" + c.drop_file_name},
                                      Options({"TARNOVE_COM1=" + board.Target()}));
    const std::string received = board.Finish();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(board.connected());
    EXPECT_TRUE(board.orderly_end()) << "the connection was reset";
    EXPECT_EQ(received.rfind("Tarnove File Test Utility 1.0\n\r", 0), 0u) << received;
    EXPECT_EQ(Count(received, "Checking CRC -----=> PASS\n\r"), 1u) << received;
    EXPECT_EQ(Count(received, "Testing: "), 0u) << "a command's output reached the caller";
    EXPECT_NE(result.out.find("Checking File ----=> GOOD.ZIP"), std::string::npos);
    EXPECT_EQ(ListDirectory(upload_), Lines{"GOOD.ZIP"});
    ::unlink((node_ + "/" + c.drop_file_name).c_str());
  }
}

// A board that is not listening (or a wrong port): the run stops at start,
// the uploads untouched.
TEST_F(LinkTest, TcpLinkThatCannotConnectStopsAtStart) {
  WriteFile(node_ + "/DOOR.SYS", DoorSys());
  MakeZip(upload_ + "/EVIL.ZIP", {{.name = "eicar.com", .content = EicarTestString()}});
  std::string port;
  {
    WaitingBoard gone;
    port = gone.Target();
  }
  ProcessResult result =
      RunProcess({TarnoveBinary(), node_ + "/DOOR.SYS"}, Options({"TARNOVE_COM1=" + port}));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Device unavailable"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("cannot connect (127.0.0.1: Connection refused)"), std::string::npos)
      << result.err;
  EXPECT_EQ(ListDirectory(upload_), (Lines{"EVIL.ZIP", "GOOD.ZIP"}));
  EXPECT_EQ(ListDirectory(hold_), Lines{});
}

// DOOR32.SYS handle -1 with the caller on standard output (ENiGMA's io:
// stdio), and without TARNOVE_COM1, which stops the run at start rather
// than send the caller's session to /dev/ttyS0.
TEST_F(LinkTest, Door32HandleMinusOneTakesTarnoveCom1) {
  const std::string drop_file =
      Text({"2", "-1", "115200", "ENiGMA-BBS", "1", "Jane Doe", "jane", "10", "546", "1", "1"});
  WriteFile(node_ + "/door32.sys", drop_file);
  {
    SCOPED_TRACE("TARNOVE_COM1=stdio");
    ProcessResult result =
        RunProcess({TarnoveBinary(), node_ + "/door32.sys"}, Options({"TARNOVE_COM1=stdio"}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\x1b[1;37;40mTarnove File Test Utility 1.0\x1b[0m\n\r"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Count(result.out, "Checking CRC -----=> "), 1u) << result.out;
  }
  {
    SCOPED_TRACE("no TARNOVE_COM1");
    ProcessResult result = RunProcess({TarnoveBinary(), node_ + "/door32.sys"}, Options({}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("DOOR32.SYS line 2 \"-1\" names no open comm handle; set "
                              "TARNOVE_COM1 (stdio, fd:N, tcp:HOST:PORT or a device)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Checking File"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(node_ + "/door32.sys"), drop_file);
  EXPECT_EQ(ListDirectory(upload_), Lines{"GOOD.ZIP"});
}

// No working scanner: the caller hears that the uploads will be checked
// later, never that they carry a virus; nothing is moved.
TEST_F(LinkTest, CallerOfARunWithoutAScannerIsToldTheUploadsWait) {
  WriteFile(node_ + "/DOOR.SYS", DoorSys());
  MakeZip(upload_ + "/EVIL.ZIP", {{.name = "eicar.com", .content = EicarTestString()}});
  ProcessResult result = RunProcess({TarnoveBinary(), node_ + "/DOOR.SYS"},
                                    WithoutSignatures(Options({"TARNOVE_COM1=stdio"})));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            Echo({"Tarnove File Test Utility 1.0", "Testing your uploads - please stand by",
                  "File Detected ----=> EVIL.ZIP", "File Detected ----=> GOOD.ZIP",
                  "Virus scanner not ready: your uploads will be checked later"}));
  EXPECT_NE(result.err.find("Uploads not tested, no virus scanner: no signature databases in " +
                            root_ / "no-signatures" + " (see tarnove --check)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ListDirectory(upload_), (Lines{"EVIL.ZIP", "GOOD.ZIP"}));
  EXPECT_EQ(ListDirectory(hold_), Lines{});
  EXPECT_EQ(ListDirectory(node_), Lines{"DOOR.SYS"});  // no log line: nothing was tested
}

// tarnove --check with the built programs and a real engine: a line per
// part, exit status 0 only when all are OK, nothing left behind.
TEST_F(LinkTest, CheckSaysEachPartOfTheSetUp) {
  WriteFile(node_ + "/DOOR.SYS", DoorSys());
  const std::string tmp = root_ / "tmp";
  MakeDirectories(tmp);
  ProcessOptions options = Options({"TARNOVE_COM1=stdio", "TMPDIR=" + tmp});
  ProcessResult good = RunProcess({TarnoveBinary(), "--check", node_ + "/DOOR.SYS"}, options);
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  Lines lines;
  for (size_t at = 0; at < good.out.size();) {
    size_t end = good.out.find('\n', at);
    lines.push_back(good.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 9u) << good.out;
  EXPECT_EQ(lines[0], "Tarnove 1.0: checking the set-up");
  const char* parts[] = {"Configuration  OK  ", "Quarantine     OK  ", "Comment file   OK  ",
                         "Cut-off year   OK  ", "Uploads        OK  ", "Scanner        OK  ",
                         "Drop file      OK  "};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i + 1].rfind(parts[i], 0), 0u) << lines[i + 1];
  EXPECT_NE(
      lines[6].find("in-process, signatures from " + root_ / "clamav" + ": 1 signature, dated 20"),
      std::string::npos)
      << lines[6];
  EXPECT_EQ(lines[8], "Every check is OK.");
  EXPECT_EQ(ListDirectory(tmp), Lines{});  // its report and the run's engine are gone

  ProcessResult bad = RunProcess({TarnoveBinary(), "--check"}, WithoutSignatures(options));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("Scanner        FIX no virus scanner: no signature databases in " +
                         root_ / "no-signatures"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("1 line of 6 says what to fix."), std::string::npos) << bad.out;
  EXPECT_EQ(ListDirectory(tmp), Lines{});
  EXPECT_EQ(ListDirectory(upload_), Lines{"GOOD.ZIP"});
  EXPECT_EQ(ListDirectory(bbs_), Lines{"TARNOVE.CFG"});
  EXPECT_EQ(ListDirectory(node_), Lines{"DOOR.SYS"});
}

// A tail that begins with "--" is an option, never a drop-file directory.
TEST_F(LinkTest, HelpAndVersion) {
  struct Case {
    std::string program;
    Lines args;
    int status;
    std::string out_begins;
    std::string err;
  } cases[] = {
      {TarnoveBinary(),
       {"--help"},
       0,
       "Usage: tarnove [DROP-FILE | NODE-DIRECTORY | NOMOVE]\n",
       ""},
      {TarnoveBinary(), {"-h"}, 0, "Usage: tarnove [DROP-FILE | NODE-DIRECTORY | NOMOVE]\n", ""},
      {TarnoveBinary(), {"--version"}, 0, "tarnove 1.0\n", ""},
      {TarnoveBinary(), {"--HELP"}, 2, "", "tarnove: unknown option --HELP (see tarnove --help)\n"},
      {InterpreterBinary(), {"--version"}, 0, "tarnove-cmd 1.0\n", ""},
      {InterpreterBinary(), {"--help"}, 0, "Usage: tarnove-cmd /C COMMAND-LINE\n", ""},
      {InterpreterBinary(),
       {},
       2,
       "",
       "tarnove-cmd: usage: tarnove-cmd /C COMMAND-LINE (see tarnove-cmd --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    Lines argv = {c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult result = RunProcess(argv, Options({}));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out.substr(0, c.out_begins.size()), c.out_begins);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(ListDirectory(upload_), Lines{"GOOD.ZIP"});
    EXPECT_EQ(ListDirectory(bbs_), Lines{"TARNOVE.CFG"});
  }
}

}  // namespace
}  // namespace tarnove::e2e
