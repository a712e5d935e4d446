// SPDX-License-Identifier: GPL-2.0-or-later
#include "caller/drop_file.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_platform.h"
#include "text/text.h"

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

// A drop file of `count` lines "LINE n", with the given lines replaced.
Lines DropFile(size_t count, std::map<size_t, std::string> lines = {}) {
  Lines file;
  // Counts from 1, so a key in `lines` is the line number in the drop file. Keys above `count` are
  // never looked up: a count of 0 gives an empty file whatever the map holds.
  for (size_t n = 1; n <= count; ++n) {
    auto it = lines.find(n);
    file.push_back(it != lines.end() ? it->second : "LINE " + std::to_string(n));
  }
  return file;
}

// A full drop file as a board writes it.
Lines FullDropFile(std::map<size_t, std::string> lines = {}) {
  // These lines give remote mode on COM1 at 19200, node 1, with ANSI. The file's 52 lines are well
  // over the 18 that mean local mode.
  std::map<size_t, std::string> base = {
      {1, "COM1:"}, {2, "2400"}, {4, "1"}, {5, "19200"}, {20, "GR"}};
  // The caller's entries overwrite the base, so a test names only the lines it is about.
  for (auto& [n, text] : lines) base[n] = text;
  return DropFile(52, base);
}

// A run whose drop file C:\BBS\DOOR.SYS holds `lines`.
struct Board {
  // DoorDir and ConfigDir differ on purpose: a test can then see whether EnterLocalMode moved
  // DoorDir and the log. The file is added even when `lines` is empty, so that case is an existing
  // file of no lines, not a missing one.
  explicit Board(const Lines& lines, const std::string& line_end = "\r\n") {
    s.settings.DoorDir = "C:\\BBS\\";
    s.settings.ConfigDir = "C:\\CFG\\";
    s.settings.DropFilePath = "C:\\BBS\\DOOR.SYS";
    s.settings.ActivityLogPath = "C:\\BBS\\CALLERS.TMP";
    std::string content;
    for (const std::string& line : lines) content += line + line_end;
    fake.files.AddFile(s.settings.DropFilePath, content);
  }
  // The order matters: OpenSerialLink works from the DropFileLines and LocalMode that ReadDropFile
  // leaves. It also runs when ReadDropFile has noted a start-up problem.
  void ReadAndOpen() {
    ReadDropFile(s);
    OpenSerialLink(s);
  }
  // Must stay above `s`, which is built from fake.platform.
  FakePlatform fake;
  RunState s{fake.platform};
};

TEST(DropFileTest, ShortDropFileGivesLocalMode) {
  for (size_t count : {0, 1, 18}) {
    Board board(DropFile(count, {{4, "7"}, {20, "GR"}}), "\n");
    board.s.settings.drop_file_created = count == 0;  // the door made the empty one
    board.ReadAndOpen();
    const RunState& s = board.s;
    EXPECT_TRUE(s.caller.LocalMode) << count;
    EXPECT_FALSE(s.caller.AnsiEnabled) << count;
    EXPECT_EQ(s.caller.Palette.reset, "") << count;
    EXPECT_EQ(s.settings.NodeSuffix, ".000") << count;
    EXPECT_EQ(s.settings.DoorDir, "C:\\CFG\\") << count;
    EXPECT_EQ(s.settings.ActivityLogPath, "C:\\CFG\\LOCAL.RUN") << count;
    // Only the file the door made itself goes again; the board's stays.
    EXPECT_EQ(board.fake.files.Exists("C:\\BBS\\DOOR.SYS"), count != 0) << count;
    EXPECT_EQ(board.fake.screen.Lines(), Lines{"C:\\BBS\\DOOR.SYS Not Found, Entering Local Mode"})
        << count;
    EXPECT_EQ(s.startup_problem, "") << count;
  }
}

// 19 is the first count above the local mode limit. Node 3 is below 100 and below 10, so it gets
// two zeros.
TEST(DropFileTest, NineteenLinesAreEnoughForRemoteMode) {
  Board board(DropFile(19, {{1, "COM1:"}, {4, "3"}}));
  board.ReadAndOpen();
  const RunState& s = board.s;
  EXPECT_FALSE(s.caller.LocalMode);
  EXPECT_FALSE(s.caller.AnsiEnabled);  // line 20 is missing, so empty
  EXPECT_EQ(s.settings.NodeSuffix, ".003");
  EXPECT_EQ(s.settings.DoorDir, "C:\\BBS\\");
  EXPECT_EQ(s.settings.ActivityLogPath, "C:\\BBS\\CALLERS.TMP");
  EXPECT_TRUE(board.fake.files.Exists("C:\\BBS\\DOOR.SYS"));
  EXPECT_TRUE(board.fake.screen.Lines().empty());
  EXPECT_NE(s.caller.SerialLink, nullptr);
}

TEST(DropFileTest, LinesAreTrimmedAndLinesPastFiftyIgnored) {
  Board board(DropFile(70, {{1, "  COM2:  "}, {20, "  gr "}}), "\n");
  ReadDropFile(board.s);
  const RunState& s = board.s;
  ASSERT_EQ(s.caller.DropFileLines.size(), 51u);
  EXPECT_EQ(s.caller.DropFileLines[1], "COM2:");
  EXPECT_EQ(s.caller.DropFileLines[50], "LINE 50");
  EXPECT_TRUE(s.caller.AnsiEnabled);
  EXPECT_FALSE(s.caller.LocalMode);
}

// The whole trimmed line must equal "GR" once in upper case, so "GRAPHICS" and "G R" do not count.
TEST(DropFileTest, GraphicsLine) {
  struct Case {
    const char* line_20;
    bool ansi;
  } cases[] = {{"GR", true},  {"gr", true},        {"  GR  ", true}, {"Gr", true},
               {"NG", false}, {"GRAPHICS", false}, {"", false},      {"G R", false}};
  for (const Case& c : cases) {
    Board board(FullDropFile({{20, c.line_20}}));
    ReadDropFile(board.s);
    EXPECT_EQ(board.s.caller.AnsiEnabled, c.ansi) << c.line_20;
    // SetUpPalette runs only with ANSI on. Without it the codes stay empty, so text put between
    // them comes out plain.
    EXPECT_EQ(board.s.caller.Palette.colours[1], c.ansi ? "\x1b[0;31;40m" : "") << c.line_20;
    EXPECT_EQ(board.s.caller.Palette.reset, c.ansi ? "\x1b[0m" : "") << c.line_20;
  }
}

// The value picks the number of zeros, but they go before the text as written: "07" has the value
// 7, gets two zeros and becomes "0007". "X" counts as 0 and also gets two, while "1234" gets none
// and is not cut to three digits.
TEST(DropFileTest, NodeSuffixPutsZerosBeforeTheText) {
  struct Case {
    const char* line_4;
    const char* suffix;
  } cases[] = {{"1", ".001"},   {"12", ".012"}, {"123", ".123"}, {"1234", ".1234"},
               {"07", ".0007"}, {"X", ".00X"},  {"0", ".000"},   {"12345", ".12345"},
               {"9", ".009"},   {"10", ".010"}, {"99", ".099"},  {"100", ".100"}};
  for (const Case& c : cases) {
    Board board(FullDropFile({{4, c.line_4}}));
    ReadDropFile(board.s);
    EXPECT_EQ(board.s.settings.NodeSuffix, c.suffix) << c.line_4;
    EXPECT_EQ(board.s.startup_problem, "") << c.line_4;
  }
}

// "123456" is one character over the limit. "1.5" and "-1" are numbers, but the point and the sign
// are neither letters nor digits, and the blank inside "1 2" survives trimming.
TEST(DropFileTest, NodeThatIsNoPlainNumberIsAStartUpStop) {
  for (const char* line_4 : {"../../../../tmp", "", "123456", "1 2", "1.5", "-1", "N\\1", "1;"}) {
    Board board(FullDropFile({{4, line_4}}));
    ReadDropFile(board.s);
    EXPECT_NE(board.s.startup_problem, "") << line_4;
    // The message quotes the stored line, which ReadDropFileLines has trimmed.
    EXPECT_EQ(board.s.startup_problem, std::string("C:\\BBS\\DOOR.SYS line 4 \"") + Trim(line_4) +
                                           "\" is no node number (1 to 5 letters and digits)")
        << line_4;
    // TakeNodeNumber returns before it sets NodeSuffix, so nothing of a refused line gets into it.
    EXPECT_EQ(board.s.settings.NodeSuffix.find('/'), std::string::npos) << line_4;
    EXPECT_TRUE(board.fake.files.Exists("C:\\BBS\\DOOR.SYS")) << line_4;
  }
}

TEST(DropFileTest, OpenSerialLinkTable) {
  struct Case {
    const char* line_1;
    const char* line_2;
    const char* line_5;
    // As the fake records it: the port number passed to Open, a blank, then the open text.
    const char* opened;  // "" when nothing is opened
    bool local;
    int port_number;
  } cases[] = {
      {"COM1:", "2400", "19200", "1 COM1:19200,N,8,1,CS,DS,CD", false, 1},
      {"COM2:", "9600", "19200", "2 COM2:19200,N,8,1,CS,DS,CD", false, 2},
      {"COM1:", "9600", "2400", "1 COM1:9600,N,8,1,CS,DS,CD", false, 1},
      {"COM1:", "9600", "2401", "1 COM1:2401,N,8,1,CS,DS,CD", false, 1},
      {"COM1:", "9600", "LOCKED", "1 COM1:9600,N,8,1,CS,DS,CD", false, 1},
      {"COM1:", "9600", "", "1 COM1:9600,N,8,1,CS,DS,CD", false, 1},
      {"com2", "1200", "0", "2 com21200,N,8,1,CS,DS,CD", false, 2},
      {"COM0:", "0", "38400", "", true, 0},
      {"COM3:", "2400", "38400", "", true, 0},
      {"COM9:", "2400", "38400", "", true, 0},
      {"COMX:", "2400", "38400", "", true, 0},
      {"COM", "2400", "38400", "", true, 0},
  };
  for (const Case& c : cases) {
    Board board(FullDropFile({{1, c.line_1}, {2, c.line_2}, {5, c.line_5}}));
    board.ReadAndOpen();
    const RunState& s = board.s;
    // An empty literal has its terminating zero as first character and so gives an empty list, not
    // a list holding one empty string.
    Lines opened = c.opened[0] ? Lines{c.opened} : Lines{};
    EXPECT_EQ(board.fake.serial_ports.opened, opened) << c.line_1 << " " << c.line_5;
    EXPECT_EQ(s.caller.SerialLink != nullptr, !opened.empty()) << c.line_1;
    EXPECT_EQ(s.caller.LocalMode, c.local) << c.line_1;
    EXPECT_EQ(s.caller.PortNumber, c.port_number) << c.line_1;
    EXPECT_EQ(s.startup_problem, "") << c.line_1;
    // Local mode for a port 0 keeps the board's log, node and colours.
    EXPECT_EQ(s.settings.ActivityLogPath, "C:\\BBS\\CALLERS.TMP") << c.line_1;
    EXPECT_EQ(s.settings.NodeSuffix, ".001") << c.line_1;
    EXPECT_TRUE(s.caller.AnsiEnabled) << c.line_1;
  }
}

// "CO" is too short to match and "XCOM1:" has COM in the wrong place, as only the first three
// characters are compared.
TEST(DropFileTest, FirstLineThatIsNoComPortIsAStartUpError) {
  for (const char* line_1 : {"TELNET", "CO", "", "XCOM1:"}) {
    Board board(FullDropFile({{1, line_1}}));
    board.ReadAndOpen();
    EXPECT_NE(board.s.startup_problem, "") << line_1;
    // LocalMode stays off and PortNumber 0 because OpenSerialLink returns before it sets either.
    // Only startup_problem tells this state from a usable one.
    EXPECT_FALSE(board.s.caller.LocalMode) << line_1;
    EXPECT_EQ(board.s.caller.PortNumber, 0) << line_1;
    EXPECT_TRUE(board.fake.serial_ports.opened.empty()) << line_1;
  }
}

TEST(DropFileTest, ShortDropFileStillOpensItsPort) {
  Board board(DropFile(5, {{1, "COM2:"}, {2, "9600"}}));
  board.ReadAndOpen();
  EXPECT_TRUE(board.s.caller.LocalMode);
  EXPECT_EQ(board.s.startup_problem, "");
  EXPECT_EQ(board.fake.serial_ports.opened, Lines{"2 COM2:9600,N,8,1,CS,DS,CD"});
  EXPECT_EQ(board.s.caller.PortNumber, 2);
}

// LinkFailed cuts the error at its first ": ". The first case holds two of them, and only "Bad
// file name or number" may reach the screen as the message.
TEST(DropFileTest, PortThatCannotBeOpenedEndsTheRun) {
  struct Case {
    const char* error;
    const char* message;
  } cases[] = {
      {"Bad file name or number: /dev/ttyS0: the device does not take that speed",
       "Bad file name or number"},
      {"Device unavailable: /dev/ttyS0: No such file or directory", "Device unavailable"},
  };
  for (const Case& c : cases) {
    Board board(FullDropFile());
    board.fake.serial_ports.open_error = c.error;
    // Kept outside the try, so an exit while reading cannot pass for the expected one from
    // OpenSerialLink.
    ReadDropFile(board.s);
    try {
      OpenSerialLink(board.s);
      // Unlike FAIL, this does not return from the test, so the screen check and the remaining
      // cases still run.
      ADD_FAILURE() << "the run went on after " << c.error;
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(board.fake.screen.Lines(), (Lines{c.message, "Hit any key to return to system"}))
        << c.error;
  }
}

// A drop file that exists but cannot be read is not taken for a missing one: the run ends with an
// error and no local mode message appears.
TEST(DropFileTest, UnreadableDropFileEndsTheRun) {
  Board board(FullDropFile());
  board.fake.files.FailOn(board.s.settings.DropFilePath, EACCES);
  EXPECT_THROW(ReadDropFile(board.s), ExitCalled);
  EXPECT_EQ(board.fake.screen.Lines(),
            (Lines{"Path/File access error", "Hit any key to return to system"}));
}

// A DOOR32.SYS at C:\\BBS\\DOOR32.SYS.
struct Door32Board : Board {
  // The base still adds an empty DOOR.SYS and sets the directories. Then the path and the door32
  // flag are changed, so that ReadDropFile takes the DOOR32.SYS branch.
  explicit Door32Board(const Lines& lines) : Board({}) {
    s.settings.DropFilePath = "C:\\BBS\\DOOR32.SYS";
    s.settings.door32 = true;
    std::string content;
    for (const std::string& line : lines) content += line + "\n";
    fake.files.AddFile(s.settings.DropFilePath, content);
    before = content;
  }
  // The file as first written, for checks that reading left it alone.
  std::string before;
};

Lines Door32(const std::string& type, const std::string& handle, const std::string& emulation,
             const std::string& node) {
  return {type, handle, "38400", "Test BBS", "7", "Jane Doe", "jane", "100", "60", emulation, node};
}

// An emulation of 1 or more turns ANSI on, so 3 does too. Comm type 0 sets LocalMode and nothing
// else: node 2 and the board's log stay, where an empty file would give ".000" and LOCAL.RUN.
// OpenSerialLink then returns before it asks for any port.
TEST(Door32Test, CommTypeHandleEmulationAndNode) {
  struct Case {
    const char* what;
    Lines lines;
    bool local;
    bool ansi;
    const char* suffix;
    Lines opened;
  } cases[] = {
      {"telnet, ANSI", Door32("2", "5", "1", "3"), false, true, ".003", {"handle 5"}},
      {"serial, ASCII", Door32("1", "7", "0", "12"), false, false, ".012", {"handle 7"}},
      {"telnet, RIP counts as ANSI", Door32("2", "5", "3", "1"), false, true, ".001", {"handle 5"}},
      {"local", Door32("0", "0", "1", "2"), true, true, ".002", {}},
      {"node with letters", Door32("2", "4", "0", "X"), false, false, ".00X", {"handle 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Door32Board board(c.lines);
    board.ReadAndOpen();
    const RunState& s = board.s;
    EXPECT_EQ(s.startup_problem, "");
    EXPECT_EQ(s.caller.LocalMode, c.local);
    EXPECT_EQ(s.caller.AnsiEnabled, c.ansi);
    EXPECT_EQ(s.settings.NodeSuffix, c.suffix);
    EXPECT_EQ(s.settings.ActivityLogPath, "C:\\BBS\\CALLERS.TMP");  // beside the drop file
    EXPECT_EQ(board.fake.serial_ports.opened, c.opened);
    EXPECT_EQ(s.caller.SerialLink != nullptr, !c.local);
    EXPECT_EQ(board.fake.files.Content(s.settings.DropFilePath), board.before);  // never changed
  }
}

// A board that passes no handle (-1: ENiGMA, Synchronet's Standard I/O
// doors), or one that is not open here: the caller is where TARNOVE_COM1
// says, at the speed of line 3; with TARNOVE_COM1 unset the run stops at
// start rather than write to the default device. An open handle wins over
// TARNOVE_COM1; handle 0 (Mystic on Unix) is one.
TEST(Door32Test, HandleMinusOneOrNotOpenTakesTarnoveCom1) {
  struct Case {
    const char* what;
    const char* handle;
    bool com1_set;
    Lines opened;
    // The default lets rows that expect no problem leave this field out.
    const char* problem = "";
  } cases[] = {
      {"-1, TARNOVE_COM1 set", "-1", true, {"1 COM1:38400,N,8,1,CS,DS,CD"}},
      {"not open, TARNOVE_COM1 set", "9", true, {"1 COM1:38400,N,8,1,CS,DS,CD"}},
      {"-1, TARNOVE_COM1 unset",
       "-1",
       false,
       {},
       "C:\\BBS\\DOOR32.SYS line 2 \"-1\" names no open comm handle; set TARNOVE_COM1 (stdio, "
       "fd:N, tcp:HOST:PORT or a device)"},
      {"not open, TARNOVE_COM1 unset",
       "9",
       false,
       {},
       "C:\\BBS\\DOOR32.SYS line 2 \"9\" names no open comm handle; set TARNOVE_COM1 (stdio, "
       "fd:N, tcp:HOST:PORT or a device)"},
      {"open, TARNOVE_COM1 set", "5", true, {"handle 5"}},
      {"0, open", "0", false, {"handle 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Door32Board board(Door32("2", c.handle, "1", "1"));
    // Only 9 counts as not open, so 5 and 0 are used as they are. -1 never gets that far, as
    // OpenSerialLink asks about handles from 0 up only.
    board.fake.serial_ports.closed_handles = {9};
    // Has to be there before ReadAndOpen, since OpenSerialLink looks for the name when the handle
    // is of no use.
    if (c.com1_set) board.fake.environment.entries().push_back("TARNOVE_COM1=stdio");
    board.ReadAndOpen();
    EXPECT_EQ(board.s.startup_problem, c.problem);
    EXPECT_EQ(board.fake.serial_ports.opened, c.opened);
    EXPECT_EQ(board.s.caller.SerialLink != nullptr, !c.opened.empty());
    // A handle that leads nowhere must not turn into local mode: either COM1 takes over or the
    // start-up problem stands.
    EXPECT_FALSE(board.s.caller.LocalMode);
  }
}

TEST(Door32Test, EmptyFileGivesLocalModeAndBadLinesStop) {
  {
    // No lines at all is the one length that means local mode here; the 18-line limit belongs to
    // DOOR.SYS.
    Door32Board board({});
    board.s.settings.drop_file_created = true;
    board.ReadAndOpen();
    EXPECT_TRUE(board.s.caller.LocalMode);
    EXPECT_EQ(board.s.settings.NodeSuffix, ".000");
    EXPECT_FALSE(board.fake.files.Exists("C:\\BBS\\DOOR32.SYS"));  // the door's own, empty
  }
  struct Case {
    Lines lines;
    const char* problem;
  } cases[] = {
      {Door32("3", "5", "1", "1"),
       "C:\\BBS\\DOOR32.SYS line 1 \"3\" names no comm type (0 local, 1 serial, 2 telnet)"},
      {Door32("TELNET", "5", "1", "1"),
       "C:\\BBS\\DOOR32.SYS line 1 \"TELNET\" names no comm type (0 local, 1 serial, 2 telnet)"},
      {Door32("2", "fd5", "1", "1"), "C:\\BBS\\DOOR32.SYS line 2 \"fd5\" names no comm handle"},
      {Door32("2", "5", "1", "../x"),
       "C:\\BBS\\DOOR32.SYS line 11 \"../x\" is no node number (1 to 5 letters and digits)"},
      {{"2", "5"},
       "C:\\BBS\\DOOR32.SYS line 11 \"\" is no node number (1 to 5 letters and digits)"},
  };
  for (const Case& c : cases) {
    Door32Board board(c.lines);
    // Reading alone must find these problems; OpenSerialLink is not called.
    ReadDropFile(board.s);
    EXPECT_NE(board.s.startup_problem, "") << c.problem;
    EXPECT_EQ(board.s.startup_problem, c.problem);
    EXPECT_EQ(board.fake.files.Content(board.s.settings.DropFilePath), board.before);
  }
}

}  // namespace
}  // namespace tarnove
