// SPDX-License-Identifier: GPL-2.0-or-later
// The checks of the built door on real archives, with the real tarnove-cmd:
// PKUNZIP, PKZIP and SCAN (ClamAV with a signature database of the test's).
// The caller is on the door's standard output (TARNOVE_COM1=stdio), so what
// reaches the caller is the status display and nothing else, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

// The last line a caller sees for an upload that fails a check and goes to quarantine. Tests add
// it after the failing verdict in the expected display, so a missing or doubled line breaks the
// exact comparison.
constexpr char kMoved[] = "File Has been moved for Sysop Examination!!";
// Written to COMMENT.TXT and expected back from ZipComment byte for byte, the closing CR LF
// included.
constexpr char kComment[] = "Checked by the Tarnove board\r\n";

// An archive whose stored member fails its CRC test.
void DamagedZip(const std::string& path) {
  // The member is stored, not deflated, so that its text stands literally in the archive and find
  // can locate it.
  const std::string content = "a member whose bytes will not match their CRC";
  MakeZip(path, {{.name = "readme.txt", .content = content, .store = true}});
  std::string bytes = ReadFile(path);
  // Turns the first letter from 'a' into 'A'. The length stays the same, so the sizes and offsets
  // in the ZIP headers remain right and only the CRC no longer matches.
  bytes[bytes.find(content)] = 'A';
  WriteFile(path, bytes);
}

// Each call writes the same nested.zip, so what counts is the bytes returned, not the file. A
// result can therefore be the content of a member in the next call, which is how archives inside
// archives are built.
std::string ZipBytes(const TempDir& scratch, const std::vector<ZipMember>& members) {
  const std::string path = scratch / "nested.zip";
  MakeZip(path, members);
  return ReadFile(path);
}

// A board with a caller on node 1: the drop file, the configuration (cut-off
// 92, a comment file, the advertisement AD.TXT), an upload directory and a
// quarantine directory, and a signature database for EICAR.
class ChecksTest : public testing::Test {
 protected:
  // Runs anew for each test, since GoogleTest makes a fresh fixture object per test. The paths are
  // ready here because members are initialised before the constructor's body. A test starts with a
  // caller without ANSI and a cut-off of 92, which the door displays as 1992.
  ChecksTest() {
    for (const std::string& dir : {config_dir_, node_dir_, upload_, hold_}) MakeDirectories(dir);
    WriteEicarDatabase(root_ / "signatures");
    WriteFile(config_dir_ + "/COMMENT.TXT", kComment);
    WriteConfig("92");
    WriteDropFile(false);
  }

  void WriteConfig(const std::string& cutoff) {
    WriteFile(config_dir_ + "/TARNOVE.CFG", "Tarnove\r\nfor\r\nthe\r\nboard\r\n\r\n" + hold_ +
                                                "\r\n" + cutoff + "\r\n" + config_dir_ +
                                                "/comment.txt\r\nad.txt\r\nBBS.NFO\r\n");
  }

  // Replaces the drop file as a whole. A test that wants an ANSI caller has to call this before
  // its run.
  void WriteDropFile(bool ansi) {
    WriteFile(node_dir_ + "/DOOR.SYS", DoorSysForNode1(ansi ? "GR" : "NG"));
  }

  // With `comspec`, that program is the door's interpreter.
  ProcessResult Run(const Names& args, bool caller_on_stdout = true,
                    const std::string& comspec = "") {
    Names argv = {TarnoveBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The ";" after the directory is needed: without it the door finds no configuration, as
    // StartUpStops in config_e2e_test.cc shows.
    Names env = {"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMAV_DB=" + root_ / "signatures"};
    // Without this entry standard output carries the local screen instead, mixed with the lines of
    // the outside programs.
    if (caller_on_stdout) env.push_back("TARNOVE_COM1=stdio");
    Names door_env = DoorEnvironment(env);
    // The entry is replaced in place, not added, so that the environment does not hold two COMSPEC
    // values. An override takes effect only if DoorEnvironment supplied such an entry.
    for (std::string& entry : door_env) {
      if (!comspec.empty() && entry.starts_with("COMSPEC=")) entry = "COMSPEC=" + comspec;
    }
    // The door checks the archives of its current directory, hence the upload directory as cwd.
    ProcessResult result = RunProcess(argv, {.cwd = upload_,
                                             .env = door_env,
                                             .stdin_data = "",
                                             .timeout_seconds = 120,
                                             .keep_fds = {}});
    EXPECT_FALSE(result.timed_out);
    // Status 0 is expected for failing uploads too: a bad archive is a result of the run, not an
    // error of the door. These are EXPECT and not ASSERT because ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
  // Names the drop file by its full path, which makes the run a caller's run and sends its log to
  // the node directory.
  ProcessResult RunForCaller() { return Run({node_dir_ + "/DOOR.SYS"}); }

  // The log of a caller's run stands beside the drop file. Tests with several runs empty it before
  // each one, so that a case sees its own lines only.
  std::string CallerLog() const { return ReadFile(node_dir_ + "/CALLERS.TMP"); }

  // A COMSPEC that appends each command line to `log`, then runs it.
  std::string LoggingComspec(const std::string& log) {
    // The second argument is the command line, after the interpreter's switch. The script records
    // it and then uses exec to become the real interpreter with all arguments unchanged, so output
    // and exit status reach the door as they would without the script.
    const std::string comspec = root_ / "log.sh";
    WriteFile(comspec, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"" + log + "\"\nexec \"" +
                           InterpreterBinary() + "\" \"$@\"\n");
    // The door starts the script as a program, so it needs the execute permission.
    EXPECT_EQ(::chmod(comspec.c_str(), 0755), 0);
    return comspec;
  }

  // Nothing of the run is left but the archives and the settings.
  void ExpectNoLeftovers() {
    // TARNOVE is the work directory the door makes among the uploads. The exact listing of the
    // configuration directory also rules out a LOCAL.RUN, so this check fits callers' runs and not
    // local ones, which log there.
    EXPECT_FALSE(FileExists(upload_ + "/TARNOVE"));
    EXPECT_EQ(ListDirectory(config_dir_), (Names{"COMMENT.TXT", "TARNOVE.CFG"}));
  }

  // Must stay ahead of the paths below: members are initialised in the order of their declaration,
  // and the paths are built from this one.
  TempDir root_;
  // Keeps helper archives out of the upload directory, where the door would check them as well.
  TempDir scratch_;
  const std::string config_dir_ = root_ / "bbs";
  const std::string node_dir_ = root_ / "node1";
  const std::string upload_ = root_ / "upload";
  const std::string hold_ = root_ / "hold";
};

TEST_F(ChecksTest, GoodArchivePassesEveryCheckLosesItsAdsAndGetsTheComment) {
  // The two ads differ from the configuration in case, AD.TXT against ad.txt and bbs.nfo against
  // BBS.NFO, and both have to go. The archive brings a foreign comment that must be replaced.
  MakeZip(upload_ + "/GOOD.ZIP",
          {{.name = "readme.txt", .content = "Read me first"},
           {.name = "AD.TXT", .content = "Call our board!"},
           {.name = "game.exe", .content = "MZ game"},
           {.name = "bbs.nfo", .content = "Another board"}},
          "Uploaded at ANOTHER BBS");
  ProcessResult result = RunForCaller();
  // The whole output is compared, so a single stray line from an outside program would fail the
  // test.
  EXPECT_EQ(result.out, Echo(Concat(Opening("GOOD.ZIP"),
                                    {"Checking CRC -----=> PASS", "Virus Scan -------=> PASS",
                                     "Remove BBS Ads ---=> DONE", "Date Check (1992)-=> PASS",
                                     "Remove Comments --=> DONE"})))
      << result.err;
  // The log names the ads in upper case, although one member was called bbs.nfo.
  EXPECT_EQ(CallerLog(),
            "        AD.TXT Removed From GOOD.ZIP\r\n"
            "        BBS.NFO Removed From GOOD.ZIP\r\n");
  EXPECT_EQ(ZipMemberNames(upload_ + "/GOOD.ZIP"), (Names{"readme.txt", "game.exe"}));
  EXPECT_EQ(ZipComment(upload_ + "/GOOD.ZIP"), kComment);
  EXPECT_EQ(ListDirectory(upload_), Names{"GOOD.ZIP"});
  EXPECT_EQ(ListDirectory(hold_), Names{});
  ExpectNoLeftovers();
}

// Uploads padded after the archive's end, as the transfer left them, pass
// every check as the archive itself would; the padding goes with the new
// comment.
TEST_F(ChecksTest, PaddedUploadsPassEveryCheck) {
  const std::vector<ZipMember> members = {{.name = "readme.txt", .content = "Read me first"},
                                          {.name = "AD.TXT", .content = "Call our board!"},
                                          {.name = "game.exe", .content = "MZ game"}};
  // Built once and kept as bytes, so that the cases differ in their padding alone and the length
  // is known for the 128-byte case.
  MakeZip(scratch_ / "plain.zip", members, "Uploaded at ANOTHER BBS");
  const std::string plain = ReadFile(scratch_ / "plain.zip");
  struct Case {
    const char* name;
    // For a plain archive of 300 bytes, 300 % 128 is 44, so 84 bytes are added and the file has
    // 384, three blocks of 128. A length that is already a multiple gets a full 128 more, so the
    // padding is never empty.
    std::string padding;
  } cases[] = {
      {"XMODEM Ctrl-Z to a multiple of 128", std::string(128 - plain.size() % 128, '\x1a')},
      {"NUL bytes", std::string(200, '\0')},
      {"a CR LF", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(upload_ + "/PADDED.ZIP", plain + c.padding);
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
    ProcessResult result = RunForCaller();
    EXPECT_EQ(result.out, Echo(Concat(Opening("PADDED.ZIP"),
                                      {"Checking CRC -----=> PASS", "Virus Scan -------=> PASS",
                                       "Remove BBS Ads ---=> DONE", "Date Check (1992)-=> PASS",
                                       "Remove Comments --=> DONE"})))
        << result.err;
    EXPECT_EQ(CallerLog(), "        AD.TXT Removed From PADDED.ZIP\r\n");
    EXPECT_EQ(ZipMemberNames(upload_ + "/PADDED.ZIP"), (Names{"readme.txt", "game.exe"}));
    EXPECT_EQ(ZipComment(upload_ + "/PADDED.ZIP"), kComment);
    EXPECT_EQ(ListDirectory(hold_), Names{});
    ExpectNoLeftovers();
  }
}

// An upload that carries the board's comment already, also once its ads
// are gone, is not rewritten for it: no PKZIP -z runs, and the file is the
// same file; one whose comment only ends with the board's gets it.
TEST_F(ChecksTest, AnUploadWithTheBoardsCommentIsNotRewrittenForIt) {
  // Lies directly in root_, outside the directories whose listings are compared.
  const std::string log = root_ / "commands";
  const std::string comspec = LoggingComspec(log);
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
    std::string comment;
    bool rewritten;  // by PKZIP -z
  } cases[] = {
      {"the board's comment",
       {{.name = "readme.txt", .content = "Read me first"}},
       kComment,
       false},
      {"the board's comment, ads removed",
       {{.name = "readme.txt", .content = "Read me first"},
        {.name = "AD.TXT", .content = "Call our board!"}},
       kComment,
       false},
      {"another comment ending in the board's",
       {{.name = "readme.txt", .content = "Read me first"}},
       std::string("Uploaded at ANOTHER BBS ") + kComment,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds because the one case with an ad is the one with two members.
    const bool ads = c.members.size() > 1;
    MakeZip(upload_ + "/GOOD.ZIP", c.members, c.comment);
    // The logging script appends, so commands of the previous case would otherwise be counted
    // again.
    WriteFile(log, "");
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
    // Taken after the archive is made and before the door runs. A file replaced by another shows
    // in the inode, one written in place in the modification time. Of the three cases only the
    // first must keep both; the second is rewritten by the deletion and the third by the new
    // comment.
    struct stat before {};
    ASSERT_EQ(::stat((upload_ + "/GOOD.ZIP").c_str(), &before), 0);
    ProcessResult result = Run({node_dir_ + "/DOOR.SYS"}, true, comspec);
    EXPECT_EQ(result.out, Echo(Concat(Opening("GOOD.ZIP"),
                                      {"Checking CRC -----=> PASS", "Virus Scan -------=> PASS",
                                       "Remove BBS Ads ---=> DONE", "Date Check (1992)-=> PASS",
                                       "Remove Comments --=> DONE"})))
        << result.err;
    const std::string commands = ReadFile(log);
    // Comparing with the flag checks both directions: the command must appear where a rewrite is
    // due and be absent where it is not.
    EXPECT_EQ(commands.find("PKZIP -z") != std::string::npos, c.rewritten) << commands;
    EXPECT_EQ(commands.find("PKZIP -d") != std::string::npos, ads) << commands;
    EXPECT_EQ(ZipComment(upload_ + "/GOOD.ZIP"), kComment);
    EXPECT_EQ(ZipMemberNames(upload_ + "/GOOD.ZIP"), (Names{"readme.txt"}));
    struct stat after {};
    ASSERT_EQ(::stat((upload_ + "/GOOD.ZIP").c_str(), &after), 0);
    // Neither rewrite: the very file, untouched.
    EXPECT_EQ(after.st_ino == before.st_ino && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                  after.st_mtim.tv_sec == before.st_mtim.tv_sec,
              !c.rewritten && !ads);
    EXPECT_EQ(ListDirectory(hold_), Names{});
    ExpectNoLeftovers();
  }
}

// An ad that is the upload's only member is kept (an upload never loses
// its last member): the file is still the upload, so no listing is made to
// learn what was removed; the date check's is the only one.
TEST_F(ChecksTest, NoListingAfterDeletionsThatRemovedNothing) {
  const std::string log = root_ / "commands";
  MakeZip(upload_ + "/ADONLY.ZIP", {{.name = "AD.TXT", .content = "Call our board!"}});
  WriteFile(log, "");
  ProcessResult result = Run({node_dir_ + "/DOOR.SYS"}, true, LoggingComspec(log));
  EXPECT_EQ(result.out, Echo(Concat(Opening("ADONLY.ZIP"),
                                    {"Checking CRC -----=> PASS", "Virus Scan -------=> PASS",
                                     "Remove BBS Ads ---=> DONE", "Date Check (1992)-=> PASS",
                                     "Remove Comments --=> DONE"})))
      << result.err;
  // Keeps the deletions and listings in the order they ran and drops other commands, such as those
  // of the integrity test.
  Names commands;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("PKZIP -d") || line.starts_with("PKUNZIP -v")) commands.push_back(line);
  }
  // The deletion is still tried and the date check makes its listing, which gives two; a listing
  // to learn what was removed would make three. ASSERT stops the test before the indexing below.
  ASSERT_EQ(commands.size(), 2u) << ReadFile(log);
  EXPECT_TRUE(commands[0].starts_with("PKZIP -d ADONLY.ZIP AD.TXT")) << commands[0];
  EXPECT_TRUE(commands[1].starts_with("PKUNZIP -v ADONLY.ZIP")) << commands[1];
  // The display says DONE, but no removal may be logged, as the ad is still there.
  EXPECT_EQ(CallerLog(), "");
  EXPECT_EQ(ZipMemberNames(upload_ + "/ADONLY.ZIP"), Names{"AD.TXT"});
}

TEST_F(ChecksTest, CorruptedArchiveFailsTheCrcTestAndSkipsTheRest) {
  DamagedZip(upload_ + "/BAD.ZIP");
  // Read after the damage, to show below that quarantine holds the upload exactly as it came.
  const std::string bytes = ReadFile(upload_ + "/BAD.ZIP");
  ProcessResult result = RunForCaller();
  // The moved line follows the CRC verdict at once, so neither the scan nor a later check may have
  // shown anything.
  EXPECT_EQ(result.out, Echo(Concat(Opening("BAD.ZIP"), {"Checking CRC -----=> FAIL", kMoved})))
      << result.err;
  EXPECT_EQ(CallerLog(), "        BAD.ZIP Failed CRC Check!\r\n");
  EXPECT_EQ(ListDirectory(upload_), Names{});
  EXPECT_EQ(ReadFile(hold_ + "/BAD.ZIP"), bytes);
  ExpectNoLeftovers();
}

// An archive fails only if all its members are older than 1 January of the cut-off year; one newer
// member is enough to pass. With 1992 as the cut-off, 31 December 1991 fails and 1 January 1992
// passes. The year 2000 would fail if years were compared by two digits, 00 against 92.
TEST_F(ChecksTest, DateCheckAgainstTheCutoffYear) {
  struct Case {
    const char* name;
    std::vector<int> years;  // one member per year, dated the given year
    int month, day;
    bool fails;
  } cases[] = {
      {"all members from 1990", {1990, 1990}, 6, 15, true},
      {"members from 1990 and one from 2021", {1990, 2021, 1990}, 6, 15, false},
      {"a member from 2021", {2021}, 6, 15, false},
      {"a member from 2000", {2000}, 1, 1, false},
      {"the first day of the cut-off year", {1992}, 1, 1, false},
      {"the last day before it", {1991}, 12, 31, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipMember> members;
    for (int year : c.years) {
      // The count before the insertion numbers the names file0.txt, file1.txt and so on, which
      // keeps them distinct.
      members.push_back({.name = "file" + std::to_string(members.size()) + ".txt",
                         .content = "dated member",
                         .year = year,
                         .month = c.month,
                         .day = c.day});
    }
    MakeZip(upload_ + "/DATED.ZIP", members);
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
    ProcessResult result = RunForCaller();
    Names lines = Concat(
        Opening("DATED.ZIP"),
        {"Checking CRC -----=> PASS", "Virus Scan -------=> PASS", "Remove BBS Ads ---=> DONE"});
    if (c.fails) {
      lines.insert(lines.end(), {"Date Check (1992)-=> FAIL Date Must Be 1992 Or Newer", kMoved});
      EXPECT_EQ(CallerLog(), "        DATED.ZIP Failed DATE check!\r\n");
      EXPECT_TRUE(FileExists(hold_ + "/DATED.ZIP"));
      // A failing upload is accompanied in quarantine by a text file named after it.
      EXPECT_TRUE(FileExists(hold_ + "/DATED.ZIP.txt"));
      EXPECT_EQ(ListDirectory(upload_), Names{});
    } else {
      lines.insert(lines.end(), {"Date Check (1992)-=> PASS", "Remove Comments --=> DONE"});
      EXPECT_EQ(CallerLog(), "");
      EXPECT_EQ(ListDirectory(upload_), Names{"DATED.ZIP"});
    }
    EXPECT_EQ(result.out, Echo(lines)) << result.err;
    ExpectNoLeftovers();
    // Each case uses the same name, so a copy left in quarantine could satisfy the checks of the
    // next. Whichever files a case did not produce are simply not found, and the result is
    // ignored.
    std::remove((upload_ + "/DATED.ZIP").c_str());
    std::remove((hold_ + "/DATED.ZIP").c_str());
    std::remove((hold_ + "/DATED.ZIP.txt").c_str());
  }
}

TEST_F(ChecksTest, DateFailureReachesAnAnsiCallerInItsColours) {
  // Replaces the drop file of the constructor, which describes a caller without ANSI.
  WriteDropFile(true);
  MakeZip(upload_ + "/OLD.ZIP", {{.name = "old.txt", .content = "old", .year = 1990}});
  ProcessResult result = RunForCaller();
  const std::string white = "\x1b[1;37;40m", yellow = "\x1b[1;33;40m", red = "\x1b[0;31;40m",
                    green = "\x1b[1;32;40m", reset = "\x1b[0m";
  // Each coloured piece ends in a reset, so a line with several colours is a chain of complete
  // segments.
  auto segment = [&](const std::string& colour, const std::string& text) {
    return colour + text + reset;
  };
  const std::string expected =
      segment(white, "Remove BBS Ads ---=> ") + segment(green, "DONE") + "\n\r" +
      segment(white, "Date Check (") + segment(yellow, "1992") + segment(white, ")-=> ") +
      segment(red, "FAIL") + segment(yellow, " Date Must Be") + segment(white, " 1992") +
      segment(yellow, " Or Newer") + "\n\r" + segment(red, kMoved) + "\n\r";
  // Only the end of the output is compared. If it were shorter than the expected text, the
  // unsigned subtraction below would wrap round and substr would throw.
  ASSERT_GE(result.out.size(), expected.size()) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - expected.size()), expected) << result.out;
  EXPECT_EQ(CallerLog(), "        OLD.ZIP Failed DATE check!\r\n");
}

TEST_F(ChecksTest, NestedArchivesAreUnpackedAndScanned) {
  const std::string eicar = EicarTestString();
  // The second case nests as NESTED.ZIP, middle.zip, deep.zip, eicar.com. The innermost archive is
  // built first, because its bytes are the content of the next.
  const std::string inner = ZipBytes(scratch_, {{.name = "eicar.com", .content = eicar}});
  const std::string middle = ZipBytes(scratch_, {{.name = "deep.zip", .content = inner}});
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
    // ClamAV adds .UNOFFICIAL to names from databases that are not its own. The same text is
    // expected on the caller's display and in the log, indented by eight spaces.
    std::string found;  // the scanner's line for the first finding
  } cases[] = {
      {"a virus inside a nested archive",
       {{.name = "readme.txt", .content = "hello"}, {.name = "inner.zip", .content = inner}},
       "Found Test.EICAR.UNOFFICIAL in TARNOVE\\EICAR.COM"},
      // The scanner goes in name order and looks into the archives that
      // are kept: DEEP.ZIP, which holds the virus, comes before EICAR.COM.
      {"a virus two archives deep",
       {{.name = "readme.txt", .content = "hello"}, {.name = "middle.zip", .content = middle}},
       "Found Test.EICAR.UNOFFICIAL in TARNOVE\\DEEP.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeZip(upload_ + "/NESTED.ZIP", c.members);
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
    ProcessResult result = RunForCaller();
    EXPECT_EQ(result.out,
              Echo(Concat(Opening("NESTED.ZIP"),
                          {"Checking CRC -----=> PASS", "Virus Scan -------=> Virus Detected!!!",
                           "        " + c.found, kMoved})))
        << result.err;
    EXPECT_EQ(CallerLog(), "        NESTED.ZIP Virus Detected!!!\r\n        " + c.found + "\r\n");
    EXPECT_TRUE(FileExists(hold_ + "/NESTED.ZIP"));
    EXPECT_TRUE(FileExists(hold_ + "/NESTED.ZIP.txt"));
    EXPECT_EQ(ListDirectory(upload_), Names{});
    ExpectNoLeftovers();
    // Clears quarantine for the next case, which uses the same archive name.
    std::remove((hold_ + "/NESTED.ZIP").c_str());
    std::remove((hold_ + "/NESTED.ZIP.txt").c_str());
  }
}

TEST_F(ChecksTest, CleanNestedArchivePasses) {
  const std::string inner = ZipBytes(scratch_, {{.name = "game.exe", .content = "MZ game"}});
  MakeZip(upload_ + "/NESTED.ZIP", {{.name = "inner.zip", .content = inner}});
  ProcessResult result = RunForCaller();
  // The line end is part of the search, so nothing may follow PASS on that line.
  EXPECT_NE(result.out.find("Virus Scan -------=> PASS\n\r"), std::string::npos) << result.out;
  EXPECT_EQ(ListDirectory(upload_), Names{"NESTED.ZIP"});
  ExpectNoLeftovers();
}

TEST_F(ChecksTest, NoMoveKeepsFailingArchivesInPlace) {
  // The three uploads fail one check each: INFECTED.ZIP the virus scan, OLD.ZIP the date check and
  // BAD.ZIP the CRC test.
  const std::string inner =
      ZipBytes(scratch_, {{.name = "eicar.com", .content = EicarTestString()}});
  MakeZip(upload_ + "/INFECTED.ZIP", {{.name = "inner.zip", .content = inner}});
  MakeZip(upload_ + "/OLD.ZIP", {{.name = "old.txt", .content = "old", .year = 1990}});
  DamagedZip(upload_ + "/BAD.ZIP");
  Names before = ListDirectory(upload_);
  // No drop file is named and COM1 is not set, so this is a local run, logged to LOCAL.RUN in the
  // configuration directory.
  ProcessResult result = Run({"NOMOVE"}, false);
  // Local mode: the local screen is the transcript on standard output, with
  // the outside programs' own lines in between.
  const std::string& out = result.out;
  // The virus verdict is sought on a line of its own, because output of the outside programs
  // separates it from its heading.
  for (const char* text :
       {"\nVirus Detected!!!\n", "\n        Found Test.EICAR.UNOFFICIAL in TARNOVE\\EICAR.COM\n",
        "Date Check (1992)-=> FAIL Date Must Be 1992 Or Newer\n"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  // The test lines of the integrity test stand between heading and verdict.
  EXPECT_NE(out.find("\nFAIL\n", out.find("Checking File ----=> BAD.ZIP")), std::string::npos)
      << out;
  EXPECT_EQ(out.find("File Has been moved"), std::string::npos) << out;
  // Compares the names only; the contents of the archives are not looked at here.
  EXPECT_EQ(ListDirectory(upload_), before);
  EXPECT_EQ(ListDirectory(hold_), Names{});
  // Checked last to first: OLD, INFECTED, BAD.
  EXPECT_EQ(ReadFile(config_dir_ + "/LOCAL.RUN"),
            "        OLD.ZIP Failed DATE check!\r\n"
            "        INFECTED.ZIP Virus Detected!!!\r\n"
            "        Found Test.EICAR.UNOFFICIAL in TARNOVE\\EICAR.COM\r\n"
            "        BAD.ZIP Failed CRC Check!\r\n");
}

}  // namespace
}  // namespace tarnove::e2e
