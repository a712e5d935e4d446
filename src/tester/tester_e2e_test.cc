// SPDX-License-Identifier: GPL-2.0-or-later
// The built tarnove-test run exactly as each board runs it from its upload
// hook: the board's arguments, an empty environment but what the board's
// command line sets, no standard input, another current directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archiver/testing/nested_kinds.h"
#include "testing/e2e.h"
#include "testing/sample_archives.h"
#include "util/fd.h"

namespace tarnove::e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Hex(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

std::string Text(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The last line of the tester's standard output.
std::string LastLine(const std::string& out) {
  if (out.empty()) return "";
  std::string text = out.back() == '\n' ? out.substr(0, out.size() - 1) : out;
  return text.substr(text.rfind('\n') + 1);
}

// An upload directory, a quarantine and the sysop's TARNOVE.CFG, as a
// board's sysop sets them up; the tester is started from elsewhere.
class TesterTest : public testing::Test {
 protected:
  TesterTest() {
    for (const std::string& dir : {upload_, hold_, elsewhere_, root_ / "sysop"}) {
      MakeDirectories(dir);
    }
    WriteEicarDatabase(signatures_);
    // Body signatures: the test string wherever it stands, and a member of
    // the RAR sample.
    WriteFile(signatures_ + "/body.ndb",
              "Test.EICAR.Body:0:*:" + Hex(EicarTestString()) +
                  "\nTest.RarMember:0:*:" + Hex(testing_support::RarMemberBytes()) + "\n");
    MakeDirectories(root_ / "no-signatures");
    WriteFile(config_, Text({"Test board", "", "", "", "", hold_, "1990", "", "BBSAD.TXT"}));
  }

  // What the board's command line runs: env sets the scanner's entry (the
  // board's environment is otherwise empty), then the tester and `args`.
  ProcessResult RunTester(const Lines& args, const std::string& signatures = "",
                          const std::string& tmpdir = "") {
    Lines argv = {"/usr/bin/env",
                  "TARNOVE_CLAMAV_DB=" + (signatures.empty() ? signatures_ : signatures)};
    if (!tmpdir.empty()) argv.push_back("TMPDIR=" + tmpdir);
    argv.push_back(TesterBinary());
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = elsewhere_;
    options.close_stdin = true;
    options.timeout_seconds = 60;
    ProcessResult result = RunProcess(argv, options);
    EXPECT_FALSE(result.timed_out);
    // Nothing of the tester's own is left anywhere it could meet a door.
    EXPECT_EQ(ListDirectory(elsewhere_), Lines{});
    EXPECT_EQ(ListDirectory(root_ / "sysop"), Lines{"TARNOVE.CFG"});
    return result;
  }

  std::string Upload(const std::string& name) const { return upload_ + "/" + name; }

  TempDir root_;
  const std::string upload_ = root_ / "files/uploads";
  const std::string hold_ = root_ / "hold";
  const std::string elsewhere_ = root_ / "home";
  const std::string signatures_ = root_ / "signatures";
  const std::string config_ = root_ / "sysop/TARNOVE.CFG";
};

struct UploadCase {
  const char* what;
  std::string name;
  std::function<void(const std::string& path)> make;
  int status;                // the tester's exit status
  std::string last_line;     // after the path and a blank
  bool quarantined;          // by default: moved to the quarantine
  Lines members_after = {};  // a passing archive's members afterwards
};

const std::string kEicar = EicarTestString();

std::vector<UploadCase> Uploads() {
  return {
      {"a clean archive",
       "GAME.ZIP",
       [](const std::string& p) { MakeZip(p, {{.name = "game.exe", .content = "MZ game"}}); },
       0,
       "passed",
       false,
       {"game.exe"}},
      {"a damaged archive", "BROKEN.ZIP",
       [](const std::string& p) {
         const std::string data(300, 'd');
         MakeZip(p, {{.name = "data.txt", .content = data, .store = true}});
         std::string bytes = ReadFile(p);
         bytes[bytes.find(data) + 100] = 'X';
         WriteFile(p, bytes);
       },
       1, "failed: integrity test: data.txt fails CRC check", true},
      {"an infected archive", "VIRUS.ZIP",
       [](const std::string& p) { MakeZip(p, {{.name = "eicar.com", .content = kEicar}}); }, 1,
       "failed: virus scan: Test.EICAR", true},
      {"a too-old archive", "OLD.ZIP",
       [](const std::string& p) {
         MakeZip(p, {{.name = "old.txt", .content = "old", .year = 1985}});
       },
       1, "failed: date check: newest member dated 06-15-85, must be 1990 or newer", true},
      {"a long lower-case name with blanks, and an advertisement",
       "my new game (final).zip",
       [](const std::string& p) {
         MakeZip(p,
                 {{.name = "game.exe", .content = "MZ"}, {.name = "BBSAD.TXT", .content = "ad"}});
       },
       0,
       "passed",
       false,
       {"game.exe"}},
      {"an archive whose comment holds the virus", "COMMENT.ZIP",
       [](const std::string& p) {
         MakeZip(p, {{.name = "readme.txt", .content = "clean"}}, kEicar);
       },
       1, "failed: virus scan: Test.EICAR.Body.UNOFFICIAL in COMMENT.ZIP", true},
      {"an archive with a virus in a member of a RAR inside it", "NESTED.ZIP",
       [](const std::string& p) {
         MakeZip(p, {{.name = "OLD.RAR", .content = testing_support::RarSample()}});
       },
       1, "failed: virus scan: Test.RarMember.UNOFFICIAL in TARNOVE\\LIBARC~1.HTM", true},
      {"an archive of directories only",
       "DIRS.ZIP",
       [](const std::string& p) {
         MakeZip(p, {{.name = "docs/", .content = ""}, {.name = "docs/empty/", .content = ""}});
       },
       0,
       "passed",
       false,
       {"docs/", "docs/empty/"}},
      {"a clean file that is no archive", "readme.txt",
       [](const std::string& p) { WriteFile(p, "Read me."); }, 0, "passed", false},
      {"an infected file that is no archive", "tool.com",
       [](const std::string& p) { WriteFile(p, kEicar); }, 1, "failed: virus scan: Test.EICAR",
       true},
  };
}

// Synchronet (Testable Files, "%f") and Mystic (Test Uploads, pass level
// 0): the full path, the verdict in the exit status; a failed file is gone.
TEST_F(TesterTest, EveryKindOfUploadAsSynchronetAndMysticRunIt) {
  for (const UploadCase& c : Uploads()) {
    SCOPED_TRACE(c.what);
    const std::string path = Upload(c.name);
    c.make(path);
    const std::string bytes = ReadFile(path);
    ProcessResult result = RunTester({"--config", config_, path});
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::string last = LastLine(result.out);
    EXPECT_EQ(last.rfind(path + " " + c.last_line, 0), 0u) << last;
    EXPECT_EQ(FileExists(path), !c.quarantined);
    if (c.quarantined) {
      // The copy and its record, which names the upload, not the tester's copy.
      ASSERT_EQ(ListDirectory(hold_).size(), 2u);
      const std::string copy = ListDirectory(hold_).front();
      EXPECT_EQ(ListDirectory(hold_).back(), copy + ".txt");
      EXPECT_EQ(ReadFile(hold_ + "/" + copy), bytes);
      auto record = ReadRecord(hold_ + "/" + copy + ".txt");
      ASSERT_GE(record.size(), 2u);
      EXPECT_EQ(record[0], (std::pair<std::string, std::string>{"Upload", c.name}));
      EXPECT_EQ(record[1], (std::pair<std::string, std::string>{
                               "Directory", std::filesystem::canonical(upload_).string()}));
      std::filesystem::remove(hold_ + "/" + copy);
      std::filesystem::remove(hold_ + "/" + copy + ".txt");
    } else if (!c.members_after.empty()) {
      EXPECT_EQ(ZipMemberNames(path), c.members_after);
    }
    EXPECT_EQ(ListDirectory(hold_), Lines{});
    std::filesystem::remove(path);
  }
}

// An archive of every other kind gets the integrity test, the virus scan
// and the date check, the ZIP-only checks saying so: a clean one passes,
// one whose member the signatures name fails the scan (for RAR, ARC and
// ZOO, which Debian's ClamAV reads none of, only Tarnove's own unpacking
// finds it), a byte turned over fails the test.
TEST_F(TesterTest, EveryArchiveKindGetsTheChecksThatServeIt) {
  const std::string content = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i * 7919 % 10007) + " here\n";
    return text;
  }();
  for (const std::string& kind : SampleKinds()) {
    SCOPED_TRACE(kind);
    SampleArchive sample = MakeSampleArchive(kind, upload_, content);
    const std::string path = Upload(sample.file);
    const std::string eicar_only = root_ / "eicar-only";  // no other test's signatures
    WriteEicarDatabase(eicar_only);
    ProcessResult clean = RunTester({"--config", config_, path}, eicar_only);
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.err, path + " passed\n");
    EXPECT_NE(clean.out.find("Checking CRC -----=> PASS\nVirus Scan -------=> PASS\n"
                             "Remove BBS Ads ---=> ZIP only\nDate Check (1990)-=> PASS\n"),
              std::string::npos)
        << clean.out;
    const std::string bytes = ReadFile(path);

    const std::string signatures = root_ / ("member-" + sample.file);
    WriteEicarDatabase(signatures);
    WriteMemberSignature(signatures, sample.member_content);
    ProcessResult infected = RunTester({"--config", config_, path}, signatures);
    EXPECT_EQ(infected.status, 1) << infected.out << infected.err;
    EXPECT_EQ(
        infected.err.rfind(path + " failed: virus scan: Test.Member.UNOFFICIAL in TARNOVE\\", 0),
        0u)
        << infected.err;
    EXPECT_FALSE(FileExists(path));

    WriteFlipped(hold_ + "/" + sample.file, sample.flip_offset, path);
    ProcessResult damaged = RunTester({"--config", config_, path}, eicar_only);
    EXPECT_EQ(damaged.status, 1) << damaged.out << damaged.err;
    EXPECT_EQ(damaged.err.rfind(path + " failed: integrity test: ", 0), 0u) << damaged.err;
    EXPECT_EQ(ReadFile(hold_ + "/" + sample.file), bytes);  // the first one held, kept
    for (const std::string& held : ListDirectory(hold_))
      std::filesystem::remove(hold_ + "/" + held);
  }
}

// ENiGMA: the scanner must change, move and delete nothing; 0 clean, 1
// infected, anything else is held for the sysop.
TEST_F(TesterTest, VerdictOnlyAsEnigmaRunsItChangesNothing) {
  for (const UploadCase& c : Uploads()) {
    SCOPED_TRACE(c.what);
    const std::string path = Upload(c.name);
    c.make(path);
    const std::string bytes = ReadFile(path);
    ProcessResult result = RunTester({"--config", config_, "--verdict-only", path});
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(LastLine(result.out).rfind(path + " " + c.last_line, 0), 0u) << result.out;
    EXPECT_EQ(ReadFile(path), bytes);  // the advertisement too is still there
    EXPECT_EQ(ListDirectory(hold_), Lines{});
    EXPECT_EQ(result.out.find("Remove BBS Ads"), std::string::npos);
    std::filesystem::remove(path);
  }
}

// WWIV: UPLOAD_CMD with the area directory and the file name; the exit
// status is ignored and a file that is gone counts as rejected.
TEST_F(TesterTest, WwivLooksOnlyAtWhetherTheFileIsStillThere) {
  MakeZip(Upload("GOOD.ZIP"), {{.name = "good.txt", .content = "good"}});
  MakeZip(Upload("BAD.ZIP"), {{.name = "eicar.com", .content = kEicar}});
  for (const char* name : {"GOOD.ZIP", "BAD.ZIP"}) {
    RunTester({"--config", config_, upload_ + "/" + name});
  }
  EXPECT_EQ(ListDirectory(upload_), Lines{"GOOD.ZIP"});
  EXPECT_EQ(ListDirectory(hold_), (Lines{"BAD.ZIP", "BAD.ZIP.txt"}));
}

// The tester's own directory on another file system than the upload (its
// copy is then made byte by byte, and a changed archive written back beside
// the upload and renamed over it).
TEST_F(TesterTest, UploadOnAnotherFileSystemThanTheTestersOwn) {
  struct stat shm, here;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(upload_.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system";
  }
  const std::string ads = Upload("with ads.zip");
  MakeZip(ads, {{.name = "game.exe", .content = "MZ"}, {.name = "BBSAD.TXT", .content = "ad"}});
  ::chmod(ads.c_str(), 0640);
  MakeZip(Upload("VIRUS.ZIP"), {{.name = "eicar.com", .content = kEicar}});
  ProcessResult result = RunTester({"--config", config_, ads, Upload("VIRUS.ZIP")}, "", "/dev/shm");
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(ZipMemberNames(ads), Lines{"game.exe"});
  struct stat st;
  ASSERT_EQ(::stat(ads.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ListDirectory(upload_), Lines{"with ads.zip"});  // no temporary file left beside it
  EXPECT_EQ(ListDirectory(hold_), (Lines{"VIRUS.ZIP", "VIRUS.ZIP.txt"}));
}

TEST_F(TesterTest, FilesThatCannotBeTested) {
  MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = "MZ"}});
  const std::string bytes = ReadFile(Upload("GAME.ZIP"));
  {
    SCOPED_TRACE("a missing file, beside one that passes");
    ProcessResult result = RunTester({"--config", config_, Upload("GONE.ZIP"), Upload("GAME.ZIP")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find(Upload("GONE.ZIP") + " could not be tested: No such file or "
                                                   "directory\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(Upload("GAME.ZIP") + " passed\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("no usable configuration");
    ProcessResult result = RunTester({"--config", root_ / "sysop/NONE.CFG", Upload("GAME.ZIP")});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(LastLine(result.out),
              Upload("GAME.ZIP") + " could not be tested: no usable configuration");
    ProcessResult by_path = RunTester({Upload("GAME.ZIP")});  // no PATH... entry at all
    EXPECT_EQ(by_path.status, 2);
    EXPECT_EQ(by_path.err, "tarnove-test: TARNOVE.CFG Not Found\n" + Upload("GAME.ZIP") +
                               " could not be tested: no usable configuration\n");
  }
}

// The scanner is checked once, before the first file. Without one nothing
// is tested and every file "could not be tested" (exit status 2, which
// ENiGMA holds); unless the board moves files itself, each goes to the
// quarantine as unscanned, since Synchronet deletes what a failed tester
// leaves and WWIV accepts it.
TEST_F(TesterTest, NoWorkingScannerTestsNothing) {
  const std::string reason =
      "no virus scanner: no signature databases in " + root_ / "no-signatures";
  for (bool verdict_only : {false, true}) {
    SCOPED_TRACE(verdict_only ? "--verdict-only" : "default");
    MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = "MZ"}});
    WriteFile(Upload("readme.txt"), "Read me.");
    const std::string bytes = ReadFile(Upload("GAME.ZIP"));
    Lines args = {"--config", config_};
    if (verdict_only) args.push_back("--verdict-only");
    args.insert(args.end(), {Upload("GAME.ZIP"), Upload("readme.txt")});
    ProcessResult result = RunTester(args, root_ / "no-signatures");
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    const std::string moved = verdict_only ? "" : " (moved to quarantine)";
    const std::string game = Upload("GAME.ZIP") +
                             " could not be tested: virus scan: Scan.Failed.NoEngine (" + reason +
                             ") in GAME.ZIP" + moved;
    const std::string readme = Upload("readme.txt") +
                               " could not be tested: virus scan: Scan.Failed.NoEngine (" + reason +
                               ") in README.TXT" + moved;
    EXPECT_EQ(result.err, "tarnove-test: nothing is tested, " + reason +
                              " (see tarnove --check)\n" + game + "\n" + readme + "\n");
    EXPECT_EQ(LastLine(result.out), readme);
    EXPECT_EQ(result.out.find("Checking CRC"), std::string::npos) << result.out;
    if (verdict_only) {
      EXPECT_EQ(ReadFile(Upload("GAME.ZIP")), bytes);
      EXPECT_EQ(ListDirectory(hold_), Lines{});
    } else {
      EXPECT_EQ(ListDirectory(upload_), Lines{});
      EXPECT_EQ(ReadFile(hold_ + "/GAME.ZIP"), bytes);
      auto record = ReadRecord(hold_ + "/GAME.ZIP.txt");
      EXPECT_NE(std::find(record.begin(), record.end(),
                          std::pair<std::string, std::string>{
                              "Reason", "Found Scan.Failed.NoEngine (" + reason + ") in GAME.ZIP"}),
                record.end());
      std::filesystem::remove_all(hold_);
      MakeDirectories(hold_);
    }
    std::filesystem::remove_all(upload_);
    MakeDirectories(upload_);
  }
}

// Synchronet logs the tester's standard error and drops its standard
// output: the log gets each file's verdict and nothing of the commands'
// chatter (unpacking, deleting, copying, the engine loading).
TEST_F(TesterTest, StandardErrorHoldsTheVerdictsOnly) {
  MakeZip(Upload("with ads.zip"),
          {{.name = "game.exe", .content = "MZ"}, {.name = "BBSAD.TXT", .content = "ad"}});
  MakeZip(Upload("VIRUS.ZIP"), {{.name = "eicar.com", .content = kEicar}});
  ProcessResult result =
      RunTester({"--config", config_, "--", Upload("with ads.zip"), Upload("VIRUS.ZIP")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, Upload("with ads.zip") + " passed\n" + Upload("VIRUS.ZIP") +
                            " failed: virus scan: Test.EICAR.Body.UNOFFICIAL in TARNOVE\\EICAR.COM "
                            "(moved to quarantine)\n");
  EXPECT_NE(result.out.find("Remove BBS Ads ---=> DONE"), std::string::npos) << result.out;
  for (const char* chatter :
       {"Searching ZIP", "Extracting", "Inflating", "Deleting", "copied", "tarnove-clamav"}) {
    EXPECT_EQ(result.out.find(chatter), std::string::npos) << chatter << " in " << result.out;
  }
}

// A scanner that fails on a file (no answer in time, gone, an error of its
// own), or a command of the checks stopped at its time bound, says nothing
// of the file: "could not be tested", exit status 2, so that ENiGMA holds
// the file rather than call it infected (and delete it, with failAction:
// delete). The file is still quarantined, as for any failure. A finding
// of the file itself is exit status 1.
TEST_F(TesterTest, AFailureOfTheScannerOrACommandIsCouldNotTest) {
  struct Case {
    const char* what;
    std::string scan;  // what the scan of the work directory does, in sh
    int status;
    std::string verdict;  // after the path
  } cases[] = {
      {"no verdict in time",
       "echo 'Found Scan.Failed.Timeout (no verdict in time) in TARNOVE\\GAME.EXE' > "
       "\"${2##*> }\"",
       2,
       "could not be tested: virus scan: Scan.Failed.Timeout (no verdict in time) in "
       "TARNOVE\\GAME.EXE (moved to quarantine)"},
      {"the engine gone", "echo 'Found Scan.Failed.Dropped in TARNOVE\\GAME.EXE' > \"${2##*> }\"",
       2,
       "could not be tested: virus scan: Scan.Failed.Dropped in TARNOVE\\GAME.EXE (moved to "
       "quarantine)"},
      {"a command past its time bound", "exec sleep 30", 2,
       "could not be tested: virus scan: command timed out: SCAN  TARNOVE\\ > "},
      {"a finding of the file",
       "echo 'Found Scan.Failed.TooLarge (GAME.EXE) in TARNOVE\\GAME.ZI_' > \"${2##*> }\"", 1,
       "failed: virus scan: Scan.Failed.TooLarge (GAME.EXE) in TARNOVE\\GAME.ZI_ (moved to "
       "quarantine)"},
  };
  const std::string interpreter = root_ / "stuck-scanner";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(interpreter, "#!/bin/sh\ncase \"$2\" in\n  \"SCAN  \"*) " + c.scan +
                               "; exit 2 ;;\nesac\nexec \"" + InterpreterBinary() + "\" \"$@\"\n");
    ::chmod(interpreter.c_str(), 0755);
    MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = "MZ"}});
    Lines argv = {"/usr/bin/env",
                  "TARNOVE_CLAMAV_DB=" + signatures_,
                  "COMSPEC=" + interpreter,
                  "TARNOVE_COMMAND_TIMEOUT=1",
                  TesterBinary(),
                  "--config",
                  config_,
                  Upload("GAME.ZIP")};
    ProcessOptions options;
    options.cwd = elsewhere_;
    options.close_stdin = true;
    ProcessResult result = RunProcess(argv, options);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(result.err.rfind(Upload("GAME.ZIP") + " " + c.verdict, 0), 0u) << result.err;
    EXPECT_EQ(ListDirectory(hold_), (Lines{"GAME.ZIP", "GAME.ZIP.txt"}));
    std::filesystem::remove_all(hold_);
    MakeDirectories(hold_);
  }
}

// What a tester and a door run killed before (SIGKILL: their life locks
// free) left in the temporary directory is gone once the next tester has
// ended, whatever it tested; what a live one holds, and what is no one's,
// stays.
TEST_F(TesterTest, WhatKilledTestersAndRunsLeftIsClearedUp) {
  const std::string own_tmp = root_ / "tmp";
  MakeDirectories(own_tmp);
  for (const char* dir : {"tarnove-test-Abc123", "tarnove-run-0123456789abcdef"}) {
    MakeDirectories(own_tmp + "/" + dir + "/U/TARNOVE");
    WriteFile(own_tmp + "/" + dir + "/.life.lock", "");
    WriteFile(own_tmp + "/" + dir + "/U/TARNOVE/GAME.EXE", "MZ");
    ::chmod((own_tmp + "/" + dir).c_str(), 0700);
  }
  MakeDirectories(own_tmp + "/tarnove-test-Live99");
  ::chmod((own_tmp + "/tarnove-test-Live99").c_str(), 0700);
  WriteFile(own_tmp + "/tarnove-test-Live99/.life.lock", "");
  tarnove::UniqueFd held = tarnove::OpenFile(own_tmp + "/tarnove-test-Live99/.life.lock", O_RDONLY);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  WriteFile(own_tmp + "/tarnove-test-setup1", "");
  MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = "MZ"}});
  ProcessResult result = RunTester({"--config", config_, Upload("GAME.ZIP")}, "", own_tmp);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ListDirectory(own_tmp), (Lines{"tarnove-test-Live99", "tarnove-test-setup1"}));
}

// A failing file operation inside the door's checks (here: the log cannot
// be opened) ends the test of that file as "could not be tested", leaves
// the upload alone and the tester's own directory removed.
TEST_F(TesterTest, ErrorInsideTheChecksIsCouldNotTest) {
  MakeZip(Upload("VIRUS.ZIP"), {{.name = "eicar.com", .content = kEicar}});
  const std::string bytes = ReadFile(Upload("VIRUS.ZIP"));
  const std::string own_tmp = root_ / "tmp";
  MakeDirectories(own_tmp);
  ProcessResult result =
      RunTester({"--config", config_, "--log", hold_, Upload("VIRUS.ZIP")}, "", own_tmp);
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  EXPECT_EQ(LastLine(result.out),
            Upload("VIRUS.ZIP") + " could not be tested: the test ended on an error");
  EXPECT_EQ(ReadFile(Upload("VIRUS.ZIP")), bytes);
  EXPECT_EQ(ListDirectory(own_tmp), Lines{});
}

// A board that ends the tester (SIGTERM) while a check runs: the tester's
// own directory goes with it, the upload stays as it was.
TEST_F(TesterTest, TerminatedTesterLeavesNothingOfItsOwn) {
  MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = "MZ"}});
  const std::string bytes = ReadFile(Upload("GAME.ZIP"));
  const std::string own_tmp = root_ / "tmp";
  const std::string ready = root_ / "ready";
  const std::string interpreter = root_ / "stuck-interpreter";
  MakeDirectories(own_tmp);
  // The first command says who it is and who started it, then hangs.
  WriteFile(interpreter,
            "#!/bin/sh\necho $PPID $$ > \"$READY.new\" && mv \"$READY.new\" \"$READY\"\n"
            "exec sleep 60 </dev/null >/dev/null 2>&1\n");
  ::chmod(interpreter.c_str(), 0755);
  ProcessResult result;
  std::thread tester([&] {
    Lines argv = {"/usr/bin/env",   "TMPDIR=" + own_tmp, "COMSPEC=" + interpreter,
                  "READY=" + ready, TesterBinary(),      "--config",
                  config_,          Upload("GAME.ZIP")};
    ProcessOptions options;
    options.cwd = elsewhere_;
    options.timeout_seconds = 60;
    result = RunProcess(argv, options);
  });
  for (int i = 0; i < 2000 && !FileExists(ready); ++i) ::usleep(10000);
  int tester_pid = 0, stuck_pid = 0;
  ASSERT_EQ(std::sscanf(ReadFile(ready).c_str(), "%d %d", &tester_pid, &stuck_pid), 2);
  ::kill(tester_pid, SIGTERM);
  tester.join();
  ::kill(stuck_pid, SIGKILL);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(ListDirectory(own_tmp), Lines{});
  EXPECT_EQ(ReadFile(Upload("GAME.ZIP")), bytes);
  EXPECT_EQ(ListDirectory(upload_), Lines{"GAME.ZIP"});
}

TEST_F(TesterTest, NoMoveAndLog) {
  MakeZip(Upload("VIRUS.ZIP"), {{.name = "eicar.com", .content = kEicar}});
  const std::string log = root_ / "logs/tarnove.log";
  MakeDirectories(root_ / "logs");
  ProcessResult result =
      RunTester({"--config", config_, "--no-move", "--log", log, Upload("VIRUS.ZIP")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(LastLine(result.out).rfind(Upload("VIRUS.ZIP") + " failed: virus scan: Test.EICAR", 0),
            0u);
  EXPECT_EQ(ListDirectory(upload_), Lines{"VIRUS.ZIP"});
  EXPECT_EQ(ListDirectory(hold_), Lines{});
  EXPECT_EQ(
      ReadFile(log).rfind("        VIRUS.ZIP Virus Detected!!!\r\n        Found Test.EICAR", 0), 0u)
      << ReadFile(log);
}

// Two testers and a door run on one upload directory at once: each keeps
// its own work directory and temporary files.
TEST_F(TesterTest, TwoTestersAndADoorRunOnOneDirectoryAtOnce) {
  MakeZip(Upload("CLEAN.ZIP"), {{.name = "clean.txt", .content = "clean"}});
  MakeZip(Upload("VIRUS.ZIP"), {{.name = "eicar.com", .content = kEicar}});
  ProcessResult results[3];
  // The door's configuration directory of its own holds the door's files.
  MakeDirectories(root_ / "door");
  WriteFile(root_ / "door/TARNOVE.CFG", ReadFile(config_));
  std::thread door([&] {
    ProcessOptions options;
    options.cwd = upload_;
    options.env =
        DoorEnvironment({"PATHTARNOVE=" + root_ / "door;", "TARNOVE_CLAMAV_DB=" + signatures_});
    results[2] = RunProcess({TarnoveBinary(), "NOMOVE"}, options);
  });
  std::thread second([&] { results[1] = RunTester({"--config", config_, Upload("VIRUS.ZIP")}); });
  results[0] = RunTester({"--config", config_, "--no-move", Upload("CLEAN.ZIP")});
  second.join();
  door.join();
  EXPECT_EQ(results[0].status, 0) << results[0].out << results[0].err;
  EXPECT_EQ(results[1].status, 1) << results[1].out << results[1].err;
  EXPECT_EQ(results[2].status, 0) << results[2].out << results[2].err;
  EXPECT_NE(results[2].out.find("Checking File ----=> CLEAN.ZIP"), std::string::npos);
  EXPECT_EQ(ListDirectory(upload_), Lines{"CLEAN.ZIP"});
  EXPECT_EQ(ListDirectory(hold_), (Lines{"VIRUS.ZIP", "VIRUS.ZIP.txt"}));
}

TEST_F(TesterTest, HelpAndVersion) {
  ProcessResult help = RunTester({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tarnove-test [--config FILE]", 0), 0u);
  ProcessResult version = RunTester({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnove-test 1.0\n");
  ProcessResult wrong = RunTester({"--move", "x"});
  EXPECT_EQ(wrong.status, 2);
}

}  // namespace
}  // namespace tarnove::e2e
