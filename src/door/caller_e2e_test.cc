// SPDX-License-Identifier: GPL-2.0-or-later
// The door as a BBS runs it for a caller: the drop file, the serial link on
// a real pseudo-terminal, on standard output and on an inherited socket, and
// what the caller receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <thread>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Lines = std::vector<std::string>;

// A drop file as a board writes it, 52 lines, with some lines replaced.
Lines DropFile(std::map<size_t, std::string> lines = {}, size_t count = 52) {
  std::map<size_t, std::string> base = {{1, "COM1:"}, {2, "9600"},  {3, "Y"},
                                        {4, "1"},     {5, "38400"}, {20, "GR"}};
  for (auto& [n, text] : lines) base[n] = text;
  Lines file;
  for (size_t n = 1; n <= count; ++n) {
    auto it = base.find(n);
    file.push_back(it != base.end() ? it->second : "LINE " + std::to_string(n));
  }
  return file;
}

// A board: the sysop's directory with TARNOVE.CFG and DOOR.SYS, an upload
// directory, a quarantine and a signature database for the EICAR string.
class Board {
 public:
  Board() {
    for (const char* sub : {"bbs", "upload", "hold"}) MakeDirectories(dir_ / sub);
    WriteEicarDatabase(dir_ / "clamav");
    std::string config;
    for (const std::string& line :
         Lines{"Test board", "", "", "", "", dir_ / "hold", "92", "", "BBSAD.TXT"}) {
      config += line + "\r\n";
    }
    WriteFile(bbs("TARNOVE.CFG"), config);
  }
  std::string bbs(const std::string& name) const { return dir_ / ("bbs/" + name); }
  std::string upload(const std::string& name) const { return dir_ / ("upload/" + name); }

  void WriteDropFile(const Lines& lines) {
    std::string content;
    for (const std::string& line : lines) content += line + "\r\n";
    WriteFile(bbs("DOOR.SYS"), content);
  }
  void AddGoodArchive(const std::string& name) {
    MakeZip(upload(name), {{"README.TXT", "A fine program.\r\n"}});
  }
  void AddArchiveWithAd(const std::string& name) {
    MakeZip(upload(name), {{"TOOL.DOC", "A tool.\r\n"}, {"BBSAD.TXT", "Call us!\r\n"}});
  }
  // An archive whose stored data no longer matches its CRC.
  void AddBrokenArchive(const std::string& name) {
    MakeZip(upload(name), {{"DATA.TXT", std::string(400, 'd'), 2021, 6, 15, 12, 0, true}});
    std::string bytes = ReadFile(upload(name));
    size_t data = bytes.find(std::string(400, 'd'));
    bytes[data + 200] = 'X';
    WriteFile(upload(name), bytes);
  }

  ProcessResult Run(const std::vector<std::string>& extra_env, std::vector<int> keep_fds = {}) {
    std::vector<std::string> env = {"PATHTARNOVE=" + dir_ / "bbs;",
                                    "TARNOVE_CLAMAV_DB=" + dir_ / "clamav"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    ProcessOptions options;
    options.cwd = dir_ / "upload";
    options.env = DoorEnvironment(env);
    options.keep_fds = std::move(keep_fds);
    options.timeout_seconds = 60;
    return RunProcess({TarnoveBinary(), bbs("DOOR.SYS")}, options);
  }

 private:
  TempDir dir_;
};

// A pseudo-terminal whose slave is the caller's serial device: the test
// reads at the master what the caller receives.
class PtyCaller {
 public:
  PtyCaller() {
    char name[PATH_MAX];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    // The door must open the device itself, not inherit it.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
  }
  ~PtyCaller() {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  std::string Env(int port = 1) const { return "TARNOVE_COM" + std::to_string(port) + "=" + path_; }

  // Runs `run` and returns what arrived meanwhile. With `hang_up_after`,
  // the caller hangs up once that many bytes have arrived.
  std::string Collect(const std::function<void()>& run, size_t hang_up_after = 0) {
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
      for (;;) {
        pollfd ready = {master_, POLLIN, 0};
        // Bytes reach the master side a moment after the door wrote them,
        // so once it has ended the reader waits for a longer silence.
        if (::poll(&ready, 1, done ? 250 : 20) > 0 && (ready.revents & POLLIN)) {
          char buffer[4096];
          ssize_t n = ::read(master_, buffer, sizeof buffer);
          if (n > 0) received.append(buffer, static_cast<size_t>(n));
          if (hang_up_after > 0 && received.size() >= hang_up_after) {
            ::close(master_);
            master_ = -1;
            return;
          }
        } else if (done) {
          return;  // the door has ended and nothing more is waiting
        }
      }
    });
    run();
    done = true;
    reader.join();
    return received;
  }

  // The line settings the door left on the device.
  termios Settings() const {
    termios settings = {};
    EXPECT_EQ(::tcgetattr(slave_, &settings), 0);
    return settings;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

constexpr char kWhite[] = "\x1b[1;37;40m";
constexpr char kGreen[] = "\x1b[1;32;40m";
constexpr char kRed[] = "\x1b[0;31;40m";
constexpr char kReset[] = "\x1b[0m";

TEST(CallerE2eTest, AnsiCallerGetsTheRunInColour) {
  Board board;
  board.WriteDropFile(DropFile());
  board.AddGoodArchive("GOOD.ZIP");
  board.AddBrokenArchive("BROKEN.ZIP");
  PtyCaller caller;
  ProcessResult result;
  std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); });

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(received.rfind(std::string(kWhite) + "Tarnove File Test Utility 1.0" + kReset + "\n\r" +
                               kWhite + "Testing your uploads - please stand by" + kReset + "\n\r",
                           0),
            0u)
      << received;
  EXPECT_NE(received.find(std::string(kWhite) + "Checking CRC -----=> " + kReset + kGreen + "PASS" +
                          kReset + "\n\r"),
            std::string::npos)
      << received;
  EXPECT_NE(received.find(std::string(kRed) + "FAIL" + kReset + "\n\r"), std::string::npos)
      << received;
  // The local screen is a transcript here (a pipe) and keeps its colours.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  EXPECT_TRUE(FileExists(board.bbs("DOOR.SYS")));
  EXPECT_NE(ReadFile(board.bbs("CALLERS.TMP")).find("BROKEN.ZIP Failed CRC Check!"),
            std::string::npos);
}

TEST(CallerE2eTest, PlainCallerGetsNoEscapeByte) {
  for (Lines drop_file : {DropFile({{20, "NG"}}), DropFile({}, 19)}) {
    Board board;
    board.WriteDropFile(drop_file);
    board.AddGoodArchive("GOOD.ZIP");
    PtyCaller caller;
    ProcessResult result;
    std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); });
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(received.find('\x1b'), std::string::npos) << received;
    EXPECT_EQ(received.rfind("Tarnove File Test Utility 1.0\n\r"
                             "Testing your uploads - please stand by\n\r",
                             0),
              0u)
        << received;
    EXPECT_NE(received.find("Checking CRC -----=> PASS\n\r"), std::string::npos) << received;
  }
}

TEST(CallerE2eTest, ShortDropFileRunsLocallyAndSendsNothing) {
  Board board;
  board.WriteDropFile(DropFile({{5, "19200"}}, 18));
  const std::string drop_file = ReadFile(board.bbs("DOOR.SYS"));
  board.AddBrokenArchive("BROKEN.ZIP");
  PtyCaller caller;
  ProcessResult result;
  std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); });
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(received, "");
  EXPECT_NE(result.out.find("DOOR.SYS Not Found, Entering Local Mode\n"), std::string::npos)
      << result.out;
  // The board wrote it, so it stays as it was.
  EXPECT_EQ(ReadFile(board.bbs("DOOR.SYS")), drop_file);
  EXPECT_NE(ReadFile(board.bbs("LOCAL.RUN")).find("BROKEN.ZIP Failed CRC Check!"),
            std::string::npos);
  EXPECT_FALSE(FileExists(board.bbs("CALLERS.TMP")));
  // The port its line 1 names is still opened, and nothing goes over it.
  termios settings = caller.Settings();
  EXPECT_EQ(::cfgetospeed(&settings), B19200);
}

TEST(CallerE2eTest, PortZeroOrAboveTwoRunsLocallyWithTheBoardsLog) {
  for (const char* line_1 : {"COM0:", "COM3:"}) {
    Board board;
    board.WriteDropFile(DropFile({{1, line_1}}));
    board.AddBrokenArchive("BROKEN.ZIP");
    PtyCaller caller;
    ProcessResult result;
    std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); });
    EXPECT_EQ(result.status, 0) << line_1 << result.out << result.err;
    EXPECT_EQ(received, "") << line_1;
    EXPECT_TRUE(FileExists(board.bbs("DOOR.SYS"))) << line_1;
    EXPECT_NE(ReadFile(board.bbs("CALLERS.TMP")).find("BROKEN.ZIP Failed CRC Check!"),
              std::string::npos)
        << line_1;
    EXPECT_FALSE(FileExists(board.bbs("LOCAL.RUN"))) << line_1;
  }
}

// A first line that names no COM port ends the run before any archive. The
// listing it leaves in the configuration directory carries the NodeSuffix.
TEST(CallerE2eTest, FirstLineThatIsNoComPortStopsTheRunAtStartUp) {
  struct Case {
    const char* line_4;
    const char* listing;
  } cases[] = {{"1", "ZIPFILES.001"},
               {"07", "ZIPFILES.0007"},
               {"X", "ZIPFILES.00X"},
               {"1234", "ZIPFILES.1234"}};
  for (const Case& c : cases) {
    Board board;
    board.WriteDropFile(DropFile({{1, "TELNET"}, {4, c.line_4}}));
    board.AddArchiveWithAd("ADS.ZIP");
    std::string before = ReadFile(board.upload("ADS.ZIP"));
    PtyCaller caller;
    ProcessResult result;
    std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); });
    EXPECT_EQ(result.status, 1) << c.line_4 << result.err;
    EXPECT_EQ(received, "") << c.line_4;
    EXPECT_NE(result.out.find("DOOR.SYS line 1 \"TELNET\" names no COM port\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(ReadFile(board.upload("ADS.ZIP")), before) << c.line_4;
    EXPECT_EQ(ListDirectory(board.upload("")), Lines{"ADS.ZIP"}) << c.line_4;
    EXPECT_FALSE(FileExists(board.bbs(c.listing))) << c.line_4;
  }
}

TEST(CallerE2eTest, DeviceIsSetRawAtTheSpeedOfTheDropFile) {
  struct Case {
    const char* line_2;
    const char* line_5;
    speed_t speed;
  } cases[] = {{"2400", "19200", B19200},
               {"9600", "2400", B9600},
               {"2400", "LOCKED", B2400},
               {"1200", "115200", B115200}};
  for (const Case& c : cases) {
    Board board;
    board.WriteDropFile(DropFile({{2, c.line_2}, {5, c.line_5}, {20, "NG"}}));
    PtyCaller caller;
    ProcessResult result;
    std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); });
    EXPECT_EQ(result.status, 0) << c.line_5 << result.err;
    EXPECT_NE(received.find("No ZIP files found\n\r"), std::string::npos) << received;

    termios settings = caller.Settings();
    EXPECT_EQ(::cfgetospeed(&settings), c.speed) << c.line_5;
    EXPECT_EQ(::cfgetispeed(&settings), c.speed) << c.line_5;
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | ICRNL), 0u);
  }
}

TEST(CallerE2eTest, SpeedTheHostCannotSetIsFatal) {
  Board board;
  board.WriteDropFile(DropFile({{2, "2400"}, {5, "14400"}}));
  board.AddGoodArchive("GOOD.ZIP");
  PtyCaller caller;
  ProcessResult result;
  std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(received, "");
  EXPECT_NE(result.out.find("Bad file name or number\nHit any key to return to system\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("COM1:14400,N,8,1,CS,DS,CD"), std::string::npos) << result.err;
}

TEST(CallerE2eTest, MissingDeviceIsFatal) {
  Board board;
  board.WriteDropFile(DropFile({{1, "COM2:"}}));
  ProcessResult result = board.Run({"TARNOVE_COM2=" + board.bbs("NO-SUCH-TTY")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Device unavailable\nHit any key to return to system\n"),
            std::string::npos)
      << result.out;
}

// The same board gives the same bytes on a device, on standard output and
// on a socket the board passed; on standard output nothing else arrives.
TEST(CallerE2eTest, EveryKindOfLinkCarriesTheSameEcho) {
  Board board;
  board.WriteDropFile(DropFile({{1, "COM2:"}}));
  board.AddGoodArchive("GOOD.ZIP");  // passes unchanged, so every run is alike

  PtyCaller caller;
  ProcessResult on_device;
  std::string from_device = caller.Collect([&] { on_device = board.Run({caller.Env(2)}); });
  ASSERT_EQ(on_device.status, 0) << on_device.err;
  ASSERT_NE(from_device.find(std::string(kGreen) + "PASS"), std::string::npos) << from_device;

  ProcessResult on_stdio = board.Run({"TARNOVE_COM2=stdio"});
  EXPECT_EQ(on_stdio.status, 0) << on_stdio.err;
  EXPECT_EQ(on_stdio.out, from_device);
  // The local screen and the commands' own output went to standard error.
  EXPECT_NE(on_stdio.err.find("Tarnove File Test Utility 1.0\n"), std::string::npos)
      << on_stdio.err;
  EXPECT_NE(on_stdio.err.find("Checking File ----=> GOOD.ZIP\n"), std::string::npos)
      << on_stdio.err;
  EXPECT_NE(on_stdio.err.find("Searching ZIP: GOOD.ZIP"), std::string::npos) << on_stdio.err;

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::string from_socket;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pair[0], buffer, sizeof buffer)) > 0) {
      from_socket.append(buffer, static_cast<size_t>(n));
    }
  });
  ProcessResult on_socket = board.Run({"TARNOVE_COM2=fd:" + std::to_string(pair[1])}, {pair[1]});
  ::close(pair[1]);  // the door's copy closed when it ended
  reader.join();
  ::close(pair[0]);
  EXPECT_EQ(on_socket.status, 0) << on_socket.err;
  EXPECT_EQ(from_socket, from_device);
  EXPECT_NE(on_socket.out.find("Tarnove File Test Utility 1.0\n"), std::string::npos);
}

// Five archives, each carrying an advertisement: every one is still
// checked to the end after the caller has gone.
void ExpectFiveArchivesChecked(const Board& board, const ProcessResult& result) {
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  std::string log = ReadFile(board.bbs("CALLERS.TMP"));
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}) {
    EXPECT_NE(log.find(std::string("        BBSAD.TXT Removed From ") + name + "\r\n"),
              std::string::npos)
        << name << "\n"
        << log;
  }
  EXPECT_NE(result.out.find("Checking File ----=> A.ZIP"), std::string::npos) << result.out;
}

TEST(CallerE2eTest, CallerWhoHangsUpOnTheDeviceLeavesTheChecksRunning) {
  Board board;
  board.WriteDropFile(DropFile());
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}) {
    board.AddArchiveWithAd(name);
  }
  PtyCaller caller;
  ProcessResult result;
  std::string received = caller.Collect([&] { result = board.Run({caller.Env()}); }, 8);
  EXPECT_EQ(received.substr(0, 2), "\x1b[") << received;
  ExpectFiveArchivesChecked(board, result);
}

TEST(CallerE2eTest, CallerWhoHangsUpOnTheSocketLeavesTheChecksRunning) {
  Board board;
  board.WriteDropFile(DropFile());
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}) {
    board.AddArchiveWithAd(name);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // With the smallest send buffer the door cannot run ahead of the caller:
  // it waits on the first bytes until the caller reads or hangs up.
  int small = 1;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string received;
  std::thread caller([&] {
    char buffer[8];
    ssize_t n;
    while (received.size() < 8 && (n = ::read(pair[0], buffer, 8 - received.size())) > 0) {
      received.append(buffer, static_cast<size_t>(n));
    }
    ::close(pair[0]);
  });
  ProcessResult result = board.Run({"TARNOVE_COM1=fd:" + std::to_string(pair[1])}, {pair[1]});
  caller.join();
  ::close(pair[1]);
  EXPECT_EQ(received, "\x1b[1;37;4");
  ExpectFiveArchivesChecked(board, result);
}

}  // namespace
}  // namespace tarnove::e2e
