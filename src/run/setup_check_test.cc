// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/setup_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/testing/fake_platform.h"

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

// The lines written, each whole.
class LineScreen : public Screen {
 public:
  // Clearing and colours leave no trace in `lines`, so the tests compare plain text only.
  void Clear() override {}
  void SetColours(int, int) override {}
  // Text gathers in `line_` until EndLine moves it to `lines`; a line written in several pieces is
  // therefore compared as one, and text never ended would not show up at all.
  void Write(std::string_view text) override { line_ += text; }
  void EndLine() override {
    lines.push_back(line_);
    line_.clear();
  }
  Lines lines;

 private:
  std::string line_;
};

// A report in which each probe was found, so it gives a single OK line. The words after "Engine: "
// and the date come back in the Scanner line that EveryLineOkChangesNothing expects.
constexpr char kGoodScanner[] =
    "Engine: clamd at /run/clamav/clamd.ctl (ClamAV 1.4.6/27400/Mon Jun  2 08:26:11 2025)\r\n"
    "Signatures: not reported by clamd\r\nSignature date: 2025-06-02\r\n"
    "Limits: those of clamd.conf\r\n"
    "EICAR test string: found as Win.Test.EICAR_HDB-1\r\n"
    "Encrypted archive: found as Heuristics.Encrypted.Zip\r\n"
    "Archive nested too deep: found as Heuristics.Limits.Exceeded.MaxRecursion\r\n";

// Ends each line with CR LF, the last one too, so a list of 9 entries makes a file that is counted
// as 9 lines.
std::string Text(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A DOOR.SYS of 20 lines: COM1:, node 1, ANSI.
Lines DoorSys(std::map<size_t, std::string> changed = {}) {
  // Lines not set below hold the filler "X". The indexes here count from 0, while the keys of
  // `changed` count from 1 as the messages do: {1, "TELNET"} replaces lines[0]. A key must be from
  // 1 to 20.
  Lines lines(20, "X");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[3] = "1";
  lines[4] = "38400";
  lines[19] = "GR";
  for (auto& [number, text] : changed) lines[number - 1] = text;
  return lines;
}

// A board whose set-up is right until a test changes it.
struct CheckedBoard {
  // The lambda below keeps `this`, so a board must stay where it was built; each test makes its
  // own and neither copies nor moves it.
  CheckedBoard() {
    fake.environment.entries() = {"PATHTARNOVE=C:\\BBS;", "TARNOVE_COM1=stdio"};
    fake.files.AddDirectory("C:\\BBS");
    fake.files.AddDirectory("C:\\HOLD");
    fake.files.AddFile("C:\\BBS\\COMMENT.TXT", "Checked here\r\n");
    Config({"1", "2", "3", "4", "5", "C:\\HOLD", "92", "C:\\BBS\\COMMENT.TXT", "AD.TXT"});
    fake.files.AddFile("C:\\NODE1\\DOOR.SYS", Text(DoorSys()));
    // Plays the scanner: the text after the 15 characters of "SCAN --check > " is the path the
    // report is written to. `scanner` is read when the command runs, so a test may change it after
    // the board is built.
    fake.programs.on_command = [this](const std::string& line) {
      if (line.rfind("SCAN --check > ", 0) == 0) fake.files.AddFile(line.substr(15), scanner);
    };
  }
  void Config(const Lines& lines) { fake.files.AddFile("C:\\BBS\\TARNOVE.CFG", Text(lines)); }

  // Builds a new RunState for each call, but `screen` keeps its lines; a second call on the same
  // board would add to the first one's output and shift the indexes the tests use.
  int Check(const std::string& argument) {
    Platform platform{fake.files, fake.environment,  fake.programs,
                      screen,     fake.serial_ports, fake.process};
    RunState s(platform);
    return RunSetupCheck(s, argument, "C:\\PRIVATE");
  }

  FakePlatform fake;
  LineScreen screen;
  std::string scanner = kGoodScanner;
};

TEST(SetupCheckTest, ArgumentOfTheCommandTail) {
  EXPECT_EQ(SetupCheckArgument("--check"), "");
  // The blanks around the argument go and the option matches in capitals, while the argument keeps
  // its own case, which matters for a path on a case-sensitive file system.
  EXPECT_EQ(SetupCheckArgument("  --CHECK  /srv/bbs/node1/DOOR.SYS "), "/srv/bbs/node1/DOOR.SYS");
  // The option must be a whole word at the start of the tail: neither a longer word nor a path
  // that merely ends in it counts.
  EXPECT_EQ(SetupCheckArgument("--checker"), std::nullopt);
  EXPECT_EQ(SetupCheckArgument("/srv/bbs/--check"), std::nullopt);
}

TEST(SetupCheckTest, EveryLineOkChangesNothing) {
  CheckedBoard board;
  // Taken once the board is complete, so the only names that could differ afterwards are those the
  // check itself adds or removes.
  const auto before = board.fake.files.FileNames();
  EXPECT_EQ(board.Check("C:\\NODE1\\DOOR.SYS"), 0);
  EXPECT_EQ(
      board.screen.lines,
      (Lines{"Tarnove 1.0: checking the set-up", "Configuration  OK  C:\\BBS\\TARNOVE.CFG, 9 lines",
             "Quarantine     OK  C:\\HOLD\\ (line 6) is writable",
             "Comment file   OK  C:\\BBS\\COMMENT.TXT (line 8) is readable",
             "Cut-off year   OK  1992 (line 7): archives whose dated files are all older fail",
             "Uploads        OK  TARNOVE_UPLOADS not set: ZIP archives are checked",
             "Scanner        OK  clamd at /run/clamav/clamd.ctl (ClamAV "
             "1.4.6/27400/Mon Jun  2 08:26:11 2025): signature count not reported by clamd, "
             "dated 2025-06-02",
             "Drop file      OK  C:\\NODE1\\DOOR.SYS: node 001, ANSI, COM1:, TARNOVE_COM1 "
             "stdio, the door's standard output",
             "Every check is OK."}));
  // The scanner's report went into the private directory, and is gone.
  EXPECT_EQ(board.fake.programs.CommandLines(), Lines{"SCAN --check > C:\\PRIVATE/SCANLIST.000"});
  EXPECT_EQ(board.fake.files.FileNames(), before);
}

// Each mistake gives its own FIX line, and the status is 1; the other
// lines stay OK.
TEST(SetupCheckTest, EachMistakeSaysWhatToFix) {
  // Each case starts from the correct board, breaks it through `set_up`, and lists every FIX line
  // expected, so an extra complaint fails the test just as a missing one does.
  struct Case {
    const char* what;
    std::function<void(CheckedBoard&)> set_up;
    std::string argument;
    Lines fix;  // the FIX lines, in order
  } cases[] = {
      {"seven lines",
       [](CheckedBoard& b) {
         b.Config({"1", "2", "3", "4", "5", "C:\\HOLD", "92"});
       },
       "",
       {"Configuration  FIX C:\\BBS\\TARNOVE.CFG has 7 lines, at least 8 are needed (lines 1 to 8 "
        "must all be there, empty ones too)"}},
      {"no quarantine directory, an unreadable comment, a year of no ZIP date",
       [](CheckedBoard& b) {
         b.Config({"1", "2", "3", "4", "5", "C:\\NOHOLD", "1899", "C:\\BBS\\NONE.TXT"});
       },
       "",
       {"Quarantine     FIX C:\\BBS\\TARNOVE.CFG line 6: the quarantine directory C:\\NOHOLD\\ "
        "does not exist (make it, writable by the user the board runs the door as)",
        "Comment file   FIX C:\\BBS\\TARNOVE.CFG line 8: the comment file C:\\BBS\\NONE.TXT "
        "cannot be read (No such file or directory) (make it readable, or leave line 8 empty)",
        "Cut-off year   FIX C:\\BBS\\TARNOVE.CFG line 7: the cut-off year \"1899\" gives 3799, "
        "not a year from 1980 to 2107 (write a year from 1980 to 2107; 92 is 1992)"}},
      {"a configuration directory the door cannot write",
       [](CheckedBoard& b) { b.fake.files.MakeReadOnly("C:\\BBS"); },
       "",
       {"Configuration  FIX its directory C:\\BBS\\ is not writable (Permission denied): the door "
        "keeps its temporary files there"}},
      {"no scanner",
       [](CheckedBoard& b) {
         // With no engine the reason in brackets becomes the message, and the probe lines lacking
         // from this report add no FIX lines of their own.
         b.scanner =
             "Engine: none (clamd at /run/clamav/clamd.ctl: connect: No such file or "
             "directory)\r\n";
       },
       "",
       {"Scanner        FIX no virus scanner: clamd at /run/clamav/clamd.ctl: connect: No such "
        "file or directory (start clamd and name its socket in TARNOVE_CLAMD, or give the "
        "in-process engine its signatures: freshclam, or TARNOVE_CLAMAV_DB)"}},
      {"a clamd that passes what it cannot scan whole",
       [](CheckedBoard& b) {
         // Two probes NOT found make two Scanner lines, each repeating the report's own advice.
         // The report also lacks a signature count and date, which adds no FIX line.
         b.scanner =
             "Engine: clamd at /run/clamav/clamd.ctl (ClamAV 1.4.6)\r\n"
             "EICAR test string: found as Win.Test.EICAR_HDB-1\r\n"
             "Encrypted archive: NOT found - set AlertEncryptedArchive yes in clamd.conf\r\n"
             "Archive nested too deep: NOT found - set AlertExceedsMax yes in clamd.conf\r\n";
       },
       "",
       {"Scanner        FIX Encrypted archive: NOT found - set AlertEncryptedArchive yes in "
        "clamd.conf",
        "Scanner        FIX Archive nested too deep: NOT found - set AlertExceedsMax yes in "
        "clamd.conf"}},
      {"no drop file there",
       [](CheckedBoard&) {},
       "C:\\NODE2\\DOOR.SYS",
       {"Drop file      FIX C:\\NODE2\\DOOR.SYS cannot be read (No such file or directory)"}},
      {"a short drop file",
       [](CheckedBoard& b) {
         // The argument of this case is the directory C:\NODE1, and the expected line shows that
         // the DOOR.SYS inside it is the one checked.
         b.fake.files.AddFile("C:\\NODE1\\DOOR.SYS", Text({"COM1:", "9600"}));
       },
       "C:\\NODE1",
       {"Drop file      FIX C:\\NODE1\\DOOR.SYS has 2 lines: the door would run in local mode, "
        "with no caller (DOOR.SYS needs 19)"}},
      {"a line 1 of no COM port",
       [](CheckedBoard& b) {
         b.fake.files.AddFile("C:\\NODE1\\DOOR.SYS", Text(DoorSys({{1, "TELNET"}})));
       },
       "C:\\NODE1\\DOOR.SYS",
       {"Drop file      FIX C:\\NODE1\\DOOR.SYS line 1 \"TELNET\" names no COM port"}},
      {"a DOOR32.SYS of handle -1 and no TARNOVE_COM1",
       [](CheckedBoard& b) {
         // Assigning the entries drops the TARNOVE_COM1=stdio of the constructor; with it in
         // place, the handle -1 would have a link to fall back on.
         b.fake.environment.entries() = {"PATHTARNOVE=C:\\BBS;"};
         b.fake.files.AddFile(
             "C:\\NODE1\\DOOR32.SYS",
             Text({"2", "-1", "115200", "BBS", "1", "Jane", "jane", "10", "546", "1", "1"}));
       },
       "C:\\NODE1\\DOOR32.SYS",
       {"Drop file      FIX C:\\NODE1\\DOOR32.SYS line 2 \"-1\" names no open comm handle; set "
        "TARNOVE_COM1 (stdio, fd:N, tcp:HOST:PORT or a device)"}},
      {"a malformed tcp: target",
       [](CheckedBoard& b) {
         // The port is left out. A tcp: target is not connected to, but its form is still checked,
         // so this mistake shows before the board runs the door.
         b.fake.environment.entries() = {"PATHTARNOVE=C:\\BBS;", "TARNOVE_COM1=tcp:127.0.0.1"};
       },
       "C:\\NODE1\\DOOR.SYS",
       {"Drop file      FIX C:\\NODE1\\DOOR.SYS: node 001, ANSI, COM1:, TARNOVE_COM1 "
        "tcp:127.0.0.1: not tcp:HOST:PORT (an IPv6 address in brackets) (set TARNOVE_COM1: "
        "stdio, fd:N, tcp:HOST:PORT or a device the door may open)"}},
      {"the default device, missing",
       [](CheckedBoard& b) {
         b.fake.environment.entries() = {"PATHTARNOVE=C:\\BBS;", "TARNOVE_COM2=/no/such/tty"};
         b.fake.files.AddFile("C:\\NODE1\\DOOR.SYS", Text(DoorSys({{1, "COM2:"}})));
       },
       "C:\\NODE1\\DOOR.SYS",
       {"Drop file      FIX C:\\NODE1\\DOOR.SYS: node 001, ANSI, COM2:, TARNOVE_COM2 "
        "/no/such/tty: No such file or directory (set TARNOVE_COM2: stdio, fd:N, tcp:HOST:PORT "
        "or a device the door may open)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each case, so that no case sees the changes or the screen lines of the one
    // before.
    CheckedBoard board;
    c.set_up(board);
    EXPECT_EQ(board.Check(c.argument), 1);
    Lines fix;
    for (const std::string& line : board.screen.lines) {
      // Part names are padded to 15 columns, so the blank before the status is at index 14. Asking
      // for that position keeps out a line that has the word only in its message.
      if (line.find(" FIX ") == 14) fix.push_back(line);
    }
    EXPECT_EQ(fix, c.fix) << testing::PrintToString(board.screen.lines);
    const bool one = c.fix.size() == 1;
    // The total leaves out the title and the summary itself. With a drop file and one mistake, the
    // screen has 9 lines and the summary reads "1 line of 7 says what to fix."
    const std::string summary = std::to_string(c.fix.size()) + (one ? " line of " : " lines of ") +
                                std::to_string(board.screen.lines.size() - 2) +
                                (one ? " says" : " say") + " what to fix.";
    EXPECT_EQ(board.screen.lines.back(), summary);
  }
}

TEST(SetupCheckTest, TheUploadsLineSaysWhatIsChecked) {
  // The mode is shown in lower case whatever was typed (ARCHIVES gives "archives"), while a value
  // that names no mode is quoted.
  struct Case {
    const char* entry;
    const char* line;
  } cases[] = {
      {"TARNOVE_UPLOADS=ARCHIVES",
       "Uploads        OK  TARNOVE_UPLOADS archives: archives of every kind, told by content, are "
       "checked"},
      {"TARNOVE_UPLOADS=all",
       "Uploads        OK  TARNOVE_UPLOADS all: archives are checked, "
       "other files scanned"},
      {"TARNOVE_UPLOADS=zips",
       "Uploads        FIX TARNOVE_UPLOADS is \"zips\": it must be zip, "
       "archives or all (the door stops at start)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    CheckedBoard board;
    board.fake.environment.entries().push_back(c.entry);
    // The status is not compared, as the cases mix OK and FIX; the line alone decides.
    board.Check("");
    // Index 5 follows the title and the Configuration, Quarantine, Comment file and Cut-off year
    // lines, one each on this board.
    EXPECT_EQ(board.screen.lines[5], c.line);
  }
}

TEST(SetupCheckTest, NoConfigurationLeavesItsLinesUnchecked) {
  CheckedBoard board;
  // TARNOVE.CFG is still in C:\BBS, but no entry leads there any more: this PATH names other
  // directories and has no ";" after them.
  board.fake.environment.entries() = {"PATH=/usr/bin:/bin"};
  EXPECT_EQ(board.Check(""), 1);
  EXPECT_EQ(board.screen.lines[1],
            "Configuration  FIX TARNOVE.CFG Not Found: put it in a directory named, with a \";\" "
            "after it, in an environment entry whose name begins with PATH "
            "(PATHTARNOVE='/srv/bbs;')");
  // "--" is a third status, neither OK nor FIX: the parts that depend on the configuration keep
  // their lines, so the later ones keep their indexes.
  EXPECT_EQ(board.screen.lines[2], "Quarantine     --  not checked without a configuration");
  // Uploads and Scanner take nothing from the configuration and must still be checked. rfind with
  // position 0 tests only the start of the line.
  EXPECT_EQ(board.screen.lines[5].rfind("Uploads        OK  ", 0), 0u);
  EXPECT_EQ(board.screen.lines[6].rfind("Scanner        OK  ", 0), 0u);
}

// What the board hands over only while it runs the door is described, not
// tried: a DOOR32.SYS handle, a tcp: port nobody listens on yet.
TEST(SetupCheckTest, LinksOfTheBoardAreDescribedNotTried) {
  struct Case {
    const char* what;
    std::string com1;
    Lines door32;  // empty: the DOOR.SYS
    std::string drop_line;
  } cases[] = {
      {"tcp:",
       "tcp:127.0.0.1:8888",
       {},
       "Drop file      OK  C:\\NODE1\\DOOR.SYS: node 001, ANSI, COM1:, TARNOVE_COM1 "
       "tcp:127.0.0.1:8888, where the board listens while it runs the door (not checked)"},
      {"DOOR32.SYS with a handle",
       "",
       {"2", "7", "38400", "BBS", "1", "J", "j", "1", "1", "1", "4"},
       "Drop file      OK  C:\\NODE1\\DOOR32.SYS: node 004, ANSI, comm type 2, handle 7 (not "
       "checked: the board opens it for the door)"},
      {"DOOR32.SYS -1 with TARNOVE_COM1",
       "tcp:[::1]:8888",
       {"2", "-1", "115200", "BBS", "1", "J", "j", "1", "1", "0", "4"},
       "Drop file      OK  C:\\NODE1\\DOOR32.SYS: node 004, plain text, comm type 2, handle -1, "
       "TARNOVE_COM1 tcp:[::1]:8888, where the board listens while it runs the door (not "
       "checked)"},
      {"DOOR32.SYS local",
       "",
       {"0", "0", "0", "BBS", "1", "J", "j", "1", "1", "0", "4"},
       "Drop file      OK  C:\\NODE1\\DOOR32.SYS: node 004, plain text, comm type 0: local mode, "
       "no caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckedBoard board;
    // Drops the constructor's TARNOVE_COM1, so a case with an empty `com1` runs with no such entry
    // at all.
    board.fake.environment.entries() = {"PATHTARNOVE=C:\\BBS;"};
    if (!c.com1.empty()) board.fake.environment.entries().push_back("TARNOVE_COM1=" + c.com1);
    if (!c.door32.empty()) board.fake.files.AddFile("C:\\NODE1\\DOOR32.SYS", Text(c.door32));
    EXPECT_EQ(board.Check(c.door32.empty() ? "C:\\NODE1\\DOOR.SYS" : "C:\\NODE1\\DOOR32.SYS"), 0);
    // Must be an ASSERT: with fewer than two lines, size() - 2 below would wrap round and index
    // far outside the vector.
    ASSERT_GE(board.screen.lines.size(), 2u);
    EXPECT_EQ(board.screen.lines[board.screen.lines.size() - 2], c.drop_line);
    // The proof that the link was only described: an attempt to open a port would be recorded
    // here.
    EXPECT_TRUE(board.fake.serial_ports.opened.empty());
  }
}

}  // namespace
}  // namespace tarnove
