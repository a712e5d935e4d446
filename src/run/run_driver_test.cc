// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/run_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/file_system_host.h"
#include "platform/testing/fake_platform.h"
#include "run/run_lock.h"
#include "run/scanner_probe.h"

namespace tarnove {
namespace {

TEST(ParseCommandTailTest, Table) {
  struct Case {
    const char* tail;  // as the run driver stores it: trimmed, upper-cased
    const char* door_dir;
    bool no_move;
    const char* drop_file = "";  // named by the tail itself
  } cases[] = {
      {"C:\\BBS\\DOOR.SYS", "C:\\BBS\\", false, "C:\\BBS\\DOOR.SYS"},
      {"C:\\BBS", "C:\\BBS\\", false},
      {"C:\\BBS\\", "C:\\BBS\\", false},
      {"DOOR.SYS", "", false, "DOOR.SYS"},
      {"", "", false},  // no drop file at all: local mode
      {"/SRV/BBS/NODE1/DOOR.SYS", "/SRV/BBS/NODE1/", false, "/SRV/BBS/NODE1/DOOR.SYS"},
      {"/SRV/BBS/NODE1/DOOR32.SYS", "/SRV/BBS/NODE1/", false, "/SRV/BBS/NODE1/DOOR32.SYS"},
      {"/SRV/BBS/NODE1", "/SRV/BBS/NODE1\\", false},
      {"NOMOVE", "NOMOVE", true},
      {"NOMOVE C:\\BBS", "NOMOVE C:\\BBS\\", false},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.DoorDir = c.tail;
    ParseCommandTail(settings);
    EXPECT_EQ(settings.DoorDir, c.door_dir) << c.tail;
    EXPECT_EQ(settings.NoMove, c.no_move) << c.tail;
    EXPECT_EQ(settings.DropFilePath, c.drop_file) << c.tail;
  }
}

TEST(ChooseDropFileTest, DirectoryWithDoor32AndNoDoorSysMeansDoor32) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* drop_file;
    bool door32;
  } cases[] = {
      {"both", {"C:\\N1\\DOOR.SYS", "C:\\N1\\DOOR32.SYS"}, "C:\\N1\\DOOR.SYS", false},
      {"DOOR32.SYS only", {"C:\\N1\\DOOR32.SYS"}, "C:\\N1\\DOOR32.SYS", true},
      {"DOOR.SYS only", {"C:\\N1\\DOOR.SYS"}, "C:\\N1\\DOOR.SYS", false},
      {"neither", {}, "C:\\N1\\DOOR.SYS", false},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    for (const std::string& file : c.files) fake.files.AddFile(file, "0\r\n");
    RunState s(fake.platform);
    s.settings.DoorDir = "C:\\N1\\";
    ChooseDropFile(s);
    EXPECT_EQ(s.settings.DropFilePath, c.drop_file) << c.what;
    EXPECT_EQ(s.settings.door32, c.door32) << c.what;
  }
  FakePlatform fake;
  RunState s(fake.platform);
  s.settings.DropFilePath = "C:\\N1\\DOOR32.SYS";  // named by the tail
  ChooseDropFile(s);
  EXPECT_EQ(s.settings.DropFilePath, "C:\\N1\\DOOR32.SYS");
  EXPECT_TRUE(s.settings.door32);
}

}  // namespace
}  // namespace tarnove

namespace tarnove {
namespace {

using Names = std::vector<std::string>;

constexpr char kConfig[] = "C:\\BBS\\TARNOVE.CFG";
constexpr char kListing[] = "C:\\BBS\\ZIPFILES.000";

std::string DirLine(const std::string& name, const std::string& extension, bool directory) {
  std::string line =
      name + std::string(9 - name.size(), ' ') + extension + std::string(3 - extension.size(), ' ');
  return line + (directory ? " <DIR>        " : "            22") + " 06-16-23  11:40a";
}

// A whole run of the door on an upload directory of fakes, the interpreter
// writing an empty file for every redirection and DIR writing the listing.
struct DoorRun {
  DoorRun() {
    fake.environment.entries() = {"PATH=/usr/bin:/bin", "PATHTARNOVE=C:\\BBS;"};
    fake.files.AddDirectory("C:\\HOLD");
    ConfigLines(9);
    fake.programs.on_command = [this](const std::string& line) {
      size_t redirect = line.find(" > ");
      if (redirect == std::string::npos) return;
      std::string output = line.rfind("DIR ", 0) == 0 ? listing : "";
      if (line.rfind("SCAN --check", 0) == 0) output = scanner_check;
      fake.files.AddFile(line.substr(redirect + 3), output);
    };
  }

  void ConfigLines(int count) {
    const char* lines[] = {"1", "2", "3", "4", "5", "C:\\HOLD", "1990", "", "AD.TXT"};
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(lines[i]) + "\r\n";
    fake.files.AddFile(kConfig, text);
  }

  // Uploads whose names the listing shows, in this order, after `others`.
  void Upload(const Names& archives, const Names& others = {}) {
    listing = "\n Volume in drive C has no label\n Directory of C:\\UPLOAD\n\n";
    for (const std::string& other : others) listing += other + "\n";
    for (const std::string& archive : archives) {
      fake.files.AddFile(archive + ".ZIP", "PK");
      listing += DirLine(archive, "ZIP", false) + "\n";
    }
    listing += "        " + std::to_string(archives.size() + others.size()) + " file(s)\n";
  }

  int Run(const std::string& tail = "") {
    try {
      RunDoor(s, tail);
    } catch (const ExitCalled& exit) {
      return exit.status;
    }
    ADD_FAILURE() << "RunDoor returned";
    return -1;
  }

  size_t Count(const std::string& operation) const {
    const Names& done = fake.files.operations();
    return static_cast<size_t>(std::count(done.begin(), done.end(), operation));
  }

  // How many segments of the StatusBuffer read `text`.
  size_t Segments(const std::string& text) const {
    return static_cast<size_t>(
        std::count_if(s.StatusBuffer.begin(), s.StatusBuffer.end(),
                      [&](const StatusSegment& segment) { return segment.text == text; }));
  }

  // All the local screen showed, its 80-column wraps undone.
  std::string Unwrapped() const {
    std::string text = fake.screen.history();
    std::erase(text, '\n');
    return text;
  }

  // The temporary files of the run that still exist.
  Names TemporaryFilesLeft() const {
    Names left;
    for (const char* base : {"TARNOVE", "DATETEST", "FILENAME", "SCANLIST", "ZIPFILES"}) {
      std::string path = std::string("C:\\BBS\\") + base + ".000";
      if (fake.files.Exists(path)) left.push_back(path);
    }
    return left;
  }

  FakePlatform fake;
  RunState s{fake.platform};
  std::string listing;
  std::string scanner_check =
      "Engine: clamd at /run/clamav/clamd.ctl (ClamAV 1.4.6/27400/Mon Jun  2 08:26:11 2025)\r\n"
      "Signatures: not reported by clamd\r\nSignature date: 2025-06-02\r\n"
      "EICAR test string: found as Win.Test.EICAR_HDB-1\r\n";
};

TEST(DoorRunTest, ArchivesAreCheckedFromTheLastListedToTheFirst) {
  DoorRun run;
  run.Upload({"A", "B", "C"});
  EXPECT_EQ(run.Run(), 0);
  const std::string& seen = run.fake.screen.history();
  size_t c = seen.find("Checking File ----=> C.ZIP");
  size_t b = seen.find("Checking File ----=> B.ZIP");
  size_t a = seen.find("Checking File ----=> A.ZIP");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  EXPECT_LT(seen.find("File Detected ----=> A.ZIP"), seen.find("File Detected ----=> C.ZIP"));
  EXPECT_EQ(run.s.settings.AdList, (Names{"", "AD.TXT"}));
  EXPECT_EQ(run.Count(std::string("read ") + kConfig), 3u);  // search, settings, names
  EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
  EXPECT_EQ(run.fake.files.directories().count("TARNOVE"), 0u);  // the work directory is gone again
}

TEST(DoorRunTest, NoArchivesStillMakesAndRemovesTheWorkDirectory) {
  DoorRun run;
  run.Upload({}, {DirLine("README", "TXT", false)});
  EXPECT_EQ(run.Run(), 0);
  ASSERT_FALSE(run.s.StatusBuffer.empty());
  EXPECT_EQ(run.s.StatusBuffer.back().text, "No ZIP files found");
  EXPECT_EQ(run.s.StatusBuffer.back().colour, 12);
  EXPECT_EQ(run.Count("mkdir TARNOVE"), 1u);
  EXPECT_EQ(run.Count("rmdir TARNOVE"), 1u);
  EXPECT_EQ(run.Count(std::string("read ") + kConfig), 2u);  // the names are not read
  EXPECT_EQ(run.fake.screen.history().find("Checking File"), std::string::npos);
  EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
}

// TARNOVE_UPLOADS: each mode's queue, what it shows when there is none,
// and a value that names no mode, which stops the run untouched.
TEST(DoorRunTest, TheUploadsModeSaysWhatIsQueued) {
  struct Case {
    const char* value;       // nullptr: no entry
    std::string identified;  // what UNPACK -i writes
    Names checked;           // Checking File lines, in order
    const char* nothing;     // the line when nothing is queued
  } cases[] = {
      {nullptr, "", {}, "No ZIP files found"},
      {"zip", "", {}, "No ZIP files found"},
      {"ARCHIVES", "README.TXT   -\r\nUNPACK: 1 file(s) identified\r\n", {}, "No archives found"},
      {"all", "UNPACK: 0 file(s) identified\r\n", {}, "No files found"},
      {"archives",
       "EICAR.COM    -\r\nFILES.ARJ    ARJ\r\nUNPACK: 2 file(s) identified\r\n",
       {"FILES.ARJ"},
       nullptr},
      {" all ",
       "EICAR.COM    -\r\nFILES.ARJ    ARJ\r\nUNPACK: 2 file(s) identified\r\n",
       {"FILES.ARJ", "EICAR.COM"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    DoorRun run;
    if (c.value)
      run.fake.environment.entries().push_back(std::string("TARNOVE_UPLOADS=") + c.value);
    run.Upload({}, {DirLine("README", "TXT", false)});
    run.fake.programs.on_command = [&](const std::string& line) {
      size_t redirect = line.find(" > ");
      if (redirect == std::string::npos) return;
      std::string content = line.rfind("DIR ", 0) == 0           ? run.listing
                            : line.rfind("UNPACK -i", 0) == 0    ? c.identified
                            : line.rfind("SCAN --check", 0) == 0 ? run.scanner_check
                                                                 : "";
      run.fake.files.AddFile(line.substr(redirect + 3), content);
    };
    EXPECT_EQ(run.Run(), 0);
    const std::string& seen = run.fake.screen.history();
    size_t at = 0;
    for (const std::string& name : c.checked) {
      at = seen.find("Checking File ----=> " + name, at);
      EXPECT_NE(at, std::string::npos) << name;
    }
    EXPECT_EQ(run.Segments(c.nothing ? c.nothing : "No ZIP files found"), c.nothing ? 1u : 0u);
    const bool zip_mode = c.identified.empty();
    const Names commands = run.fake.programs.CommandLines();
    EXPECT_EQ(
        std::count(commands.begin(), commands.end(), std::string("UNPACK -i *.* > ") + kListing),
        zip_mode ? 0 : 1);
    EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
  }
}

TEST(DoorRunTest, UploadsWhoseKindsCannotBeToldAreLeftForTheNextRun) {
  for (const char* value : {"archives", "everything"}) {
    SCOPED_TRACE(value);
    DoorRun run;
    run.fake.environment.entries().push_back(std::string("TARNOVE_UPLOADS=") + value);
    run.Upload({"A"});  // UNPACK -i writes nothing
    EXPECT_EQ(run.Run(), 1);
    EXPECT_EQ(run.fake.screen.Lines().back(),
              std::string(value) == "archives"
                  ? kNoKindsLine
                  : "TARNOVE_UPLOADS is \"everything\": it must be zip, archives or all");
    EXPECT_EQ(run.fake.screen.history().find("Checking File"), std::string::npos);
    EXPECT_TRUE(run.fake.files.Exists("A.ZIP"));
    EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
  }
}

TEST(DoorRunTest, ShortConfigurationStopsTheRunBeforeTheWorkDirectory) {
  for (int lines = 5; lines <= 7; ++lines) {
    DoorRun run;
    run.ConfigLines(lines);
    run.Upload({"A"});
    EXPECT_EQ(run.Run(), 1) << lines;
    EXPECT_EQ(run.fake.screen.Lines().back(),
              "C:\\BBS\\TARNOVE.CFG has " + std::to_string(lines) + " lines, at least 8 are needed")
        << lines;
    EXPECT_EQ(run.Count("mkdir TARNOVE"), 0u) << lines;
    EXPECT_EQ(run.fake.screen.history().find("Checking File"), std::string::npos) << lines;
    EXPECT_EQ(run.TemporaryFilesLeft(), Names{}) << lines;
    EXPECT_EQ(run.fake.screen.restore_count(), 1) << lines;
  }
}

TEST(DoorRunTest, EndOfARunGivesTheScreenBack) {
  DoorRun run;
  run.Upload({"A"});
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.fake.screen.restore_count(), 1);
}

TEST(DoorRunTest, WorkDirectoryIsMadeWhenOnlyAFileBearsItsName) {
  DoorRun run;
  run.Upload({"TARNOVE"});
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.Count("mkdir TARNOVE"), 1u);
  EXPECT_EQ(run.Count("rmdir TARNOVE"), 1u);
  EXPECT_NE(run.fake.screen.history().find("Checking File ----=> TARNOVE.ZIP"), std::string::npos);
}

// On the host: an empty work directory, whose wildcard deletion finds
// nothing, goes as one that holds files does, and nothing is left.
TEST(RemoveWorkDirectoryTest, EmptyOrNotTheWorkDirectoryGoes) {
  namespace fs = std::filesystem;
  for (const char* file : {"", "readme.txt"}) {
    SCOPED_TRACE(*file ? file : "empty");
    char pattern[] = "/tmp/tarnove-run-XXXXXX";
    const fs::path upload = ::mkdtemp(pattern);
    fs::create_directory(upload / "TARNOVE");
    if (*file) std::ofstream(upload / "TARNOVE" / file) << "unpacked";
    FakePlatform fake;
    HostFileSystem files([](char) { return std::string(); });
    Platform platform{files,       fake.environment,  fake.programs,
                      fake.screen, fake.serial_ports, fake.process};
    RunState s(platform);
    SetFixedSettings(s.settings);
    const fs::path cwd = fs::current_path();
    fs::current_path(upload);  // the work directory is relative to the upload directory
    try {
      RemoveWorkDirectory(s);
    } catch (const ExitCalled&) {
      ADD_FAILURE() << "the run ended: " << testing::PrintToString(fake.screen.Lines());
    }
    fs::current_path(cwd);
    EXPECT_EQ(fs::directory_iterator(upload), fs::directory_iterator());
    fs::remove_all(upload);
  }
}

// The scanner is checked once, before the first archive: one that is not
// ready stops the run at start with every upload as it was, nothing
// quarantined, and the caller told the uploads wait, not that they carry a
// virus.
TEST(DoorRunTest, AScannerThatIsNotReadyStopsTheRunAtStart) {
  struct Case {
    const char* what;
    std::string report;  // of SCAN --check
    std::string problem;
    bool times_out = false;
  } cases[] = {
      {"no engine",
       "Engine: none (clamd at /run/clamav/clamd.ctl: connect: No such file or directory)\r\n",
       "no virus scanner: clamd at /run/clamav/clamd.ctl: connect: No such file or directory"},
      {"no answer (an interpreter whose SCAN knows no --check)", "",
       "the scanner gave no answer to SCAN --check"},
      {"signatures that do not find the test string",
       "Engine: ClamAV 1.4.6 in-process, signatures from /srv/db\r\nSignatures: 1\r\n"
       "EICAR test string: NOT found\r\n",
       "the scanner (ClamAV 1.4.6 in-process, signatures from /srv/db) does not find the EICAR "
       "test string, so its signatures are not loaded (EICAR test string: NOT found)"},
      {"a check past its time bound", "",
       "the scanner's check (SCAN --check) ran past its time bound", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorRun run;
    run.Upload({"A", "B"});
    run.scanner_check = c.report;
    if (c.times_out) {
      run.fake.programs.times_out = [](const std::string& line) {
        return line.rfind("SCAN --check", 0) == 0;
      };
    }
    EXPECT_EQ(run.Run(), 1);
    EXPECT_EQ(run.fake.programs.CommandLines(),
              (Names{"DIR  > C:\\BBS\\ZIPFILES.000", "SCAN --check > C:\\BBS\\SCANLIST.000"}));
    EXPECT_TRUE(
        run.Unwrapped().ends_with("Uploads not tested, " + c.problem + " (see tarnove --check)"))
        << run.fake.screen.history();
    ASSERT_FALSE(run.s.StatusBuffer.empty());
    EXPECT_EQ(run.s.StatusBuffer.back().text, kScannerNotReadyLine);
    EXPECT_EQ(run.fake.screen.history().find("Virus Detected"), std::string::npos);
    EXPECT_EQ(run.fake.screen.history().find("Checking File"), std::string::npos);
    EXPECT_TRUE(run.fake.files.Exists("A.ZIP"));
    EXPECT_TRUE(run.fake.files.Exists("B.ZIP"));
    EXPECT_EQ(run.Count("mkdir TARNOVE"), 0u);
    EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
    EXPECT_FALSE(run.fake.files.Held("."));
  }
}

// A scanner that goes away after the start-up check (clamd stopped) stops
// the run as one not ready at start would: the upload in hand and those
// after it stay as they are, nothing is quarantined, and the caller is
// told the uploads wait, not that one carries a virus.
TEST(DoorRunTest, AScannerGoneMidRunStopsTheRunWithTheUploadsInPlace) {
  DoorRun run;
  run.Upload({"A", "B", "C"});
  const std::string finding =
      "Found Scan.Failed.NoEngine (clamd at /run/clamav/clamd.ctl: connect: Connection refused) "
      "in TARNOVE\\";
  int scans = 0;
  auto played = run.fake.programs.on_command;
  run.fake.programs.on_command = [&](const std::string& line) {
    played(line);
    if (line.rfind("SCAN TARNOVE", 0) == 0 || line.rfind("SCAN  TARNOVE", 0) == 0) {
      if (++scans == 2) run.fake.files.AddFile("C:\\BBS\\SCANLIST.000", finding + "\r\n");
    }
  };
  EXPECT_EQ(run.Run(), 1);
  EXPECT_EQ(scans, 2);
  const std::string& seen = run.fake.screen.history();
  EXPECT_NE(seen.find("Checking File ----=> B.ZIP"), std::string::npos);
  EXPECT_EQ(seen.find("Checking File ----=> A.ZIP"), std::string::npos);
  EXPECT_EQ(seen.find("Virus Detected"), std::string::npos) << seen;
  EXPECT_EQ(run.Segments(kScannerNotReadyLine), 1u);
  EXPECT_NE(run.Unwrapped().find("Uploads not tested, the virus scanner went away during the run ("
                                 "Scan.Failed.NoEngine (clamd at /run/clamav/clamd.ctl: connect: "
                                 "Connection refused) in TARNOVE\\) (see tarnove --check)"),
            std::string::npos)
      << run.Unwrapped();
  for (const char* upload : {"A.ZIP", "B.ZIP", "C.ZIP"}) EXPECT_TRUE(run.fake.files.Exists(upload));
  EXPECT_FALSE(run.fake.files.Exists("C:\\HOLD\\B.ZIP"));
  EXPECT_FALSE(run.fake.files.Exists("C:\\HOLD\\B.ZIP.txt"));
  EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
  EXPECT_EQ(run.fake.files.directories().count("TARNOVE"), 0u);
}

TEST(DoorRunTest, TheScannerIsCheckedOncePerRunAndOnlyWithSomethingToTest) {
  {
    DoorRun run;
    run.Upload({"A", "B", "C"});
    // What it fails to report is said on the local screen; the run goes on.
    run.scanner_check +=
        "Encrypted archive: NOT found - set AlertEncryptedArchive yes in clamd.conf\r\n";
    EXPECT_EQ(run.Run(), 0);
    Names lines = run.fake.programs.CommandLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.rfind("SCAN --check", 0) == 0; }),
        1);
    EXPECT_EQ(lines[1], "SCAN --check > C:\\BBS\\SCANLIST.000");
    EXPECT_NE(run.Unwrapped().find("Virus scanner: Encrypted archive: NOT found - set "
                                   "AlertEncryptedArchive yes in clamd.conf"),
              std::string::npos);
    EXPECT_NE(run.fake.screen.history().find("Checking File ----=> A.ZIP"), std::string::npos);
  }
  {
    DoorRun run;
    run.Upload({}, {DirLine("README", "TXT", false)});
    run.scanner_check = "";  // would stop the run, were it asked
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.fake.programs.CommandLines(), Names{"DIR  > C:\\BBS\\ZIPFILES.000"});
  }
}

// The board's drop file is only read: one the door's user may read but not
// write (a board that writes it as another user) must not stop the run.
// Only a missing one is made, empty, for the read.
TEST(DoorRunTest, TheBoardsDropFileIsOnlyRead) {
  for (bool there : {true, false}) {
    SCOPED_TRACE(there ? "the board's" : "missing");
    DoorRun run;
    run.Upload({"A"});
    std::string door_sys;
    for (int line = 1; line <= 20; ++line) door_sys += line == 1 ? "COM0:\r\n" : "1\r\n";
    if (there) run.fake.files.AddFile("C:\\NODE1\\DOOR.SYS", door_sys);
    EXPECT_EQ(run.Run("C:\\NODE1\\DOOR.SYS"), 0);
    const Names& done = run.fake.files.operations();
    EXPECT_EQ(std::count(done.begin(), done.end(), "append C:\\NODE1\\DOOR.SYS"), there ? 0 : 1);
    EXPECT_EQ(run.fake.files.Content("C:\\NODE1\\DOOR.SYS"), there ? door_sys : "");
  }
}

TEST(DoorRunTest, ExistingWorkDirectoryIsUsedAsItIs) {
  DoorRun run;
  run.fake.files.AddDirectory("TARNOVE");
  run.Upload({"A"}, {DirLine("TARNOVE", "", true)});
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.Count("mkdir TARNOVE"), 0u);
  EXPECT_EQ(run.Count("rmdir TARNOVE"), 1u);
}

}  // namespace
}  // namespace tarnove

namespace tarnove {
namespace {

constexpr char kNodeLock[] = "C:\\BBS\\TARNLOCK.000";

size_t Position(const Names& operations, const std::string& operation) {
  return static_cast<size_t>(std::find(operations.begin(), operations.end(), operation) -
                             operations.begin());
}

// Another run holds the upload directory for longer than this one waits:
// it says so to the caller too, gives up and touches nothing.
TEST(RunLockTest, ARunThatWaitsTooLongGivesUpTouchingNothing) {
  for (const char* held : {".", kNodeLock}) {
    SCOPED_TRACE(held);
    DoorRun run;
    run.fake.environment.entries().push_back("TARNOVE_LOCK_TIMEOUT=2");
    run.Upload({"A"});
    run.fake.files.Hold(held);
    EXPECT_EQ(run.Run(), 1);
    EXPECT_EQ(run.Count("lock ."), 11u);  // at once, then every 200 ms for 2 s
    EXPECT_EQ(run.fake.process.slept_ms, 2000);
    ASSERT_GE(run.s.StatusBuffer.size(), 2u);
    EXPECT_EQ(run.s.StatusBuffer[run.s.StatusBuffer.size() - 2].text, kWaitingLine);
    EXPECT_EQ(run.s.StatusBuffer.back().text, kGaveUpLine);
    EXPECT_EQ(run.s.StatusBuffer.back().colour, 12);
    EXPECT_EQ(run.Segments(kWaitingLine), 1u);  // shown once
    EXPECT_TRUE(run.fake.programs.calls().empty());
    for (const std::string& done : run.fake.files.operations()) {
      EXPECT_TRUE(done.rfind("read ", 0) == 0 || done.rfind("lock ", 0) == 0 ||
                  done.rfind("unlock ", 0) == 0 || done.find("DOOR.SYS") != std::string::npos)
          << done;
    }
    EXPECT_TRUE(run.fake.files.Held(held));
  }
}

TEST(RunLockTest, ARunWaitsForTheOtherToFinishThenChecksEverything) {
  DoorRun run;
  run.Upload({"A"});
  run.fake.files.Hold(kNodeLock);
  int polls = 0;
  run.fake.process.on_sleep = [&] {
    if (++polls == 3) run.fake.files.Release(kNodeLock);
  };
  size_t waiting_lines = 0;  // before the first archive's screen
  auto writer = run.fake.programs.on_command;
  run.fake.programs.on_command = [&, writer](const std::string& line) {
    if (line.rfind("DIR  ", 0) == 0) waiting_lines = run.Segments(kWaitingLine);
    writer(line);
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(waiting_lines, 1u);
  EXPECT_NE(run.fake.screen.history().find("Checking File ----=> A.ZIP"), std::string::npos);
  // Neither lock is held while waiting for the other: no run waits for one
  // that waits for it.
  EXPECT_EQ(run.Count("lock ."), 4u);
  EXPECT_EQ(run.Count("unlock ."), 4u);
  EXPECT_FALSE(run.fake.files.Held("."));
  EXPECT_FALSE(run.fake.files.Held(kNodeLock));
}

// A killed run's work directory and temporary files: nothing of them is
// read, and they are cleared only once this run holds the locks.
TEST(RunLockTest, WhatAKilledRunLeftIsClearedOnceTheLocksAreHeld) {
  DoorRun run;
  run.Upload({"A"}, {DirLine("TARNOVE", "", true)});
  run.fake.files.AddDirectory("TARNOVE");
  run.fake.files.AddFile("TARNOVE\\EICAR.COM", "left by a killed run");
  for (const char* base : {"TARNOVE", "DATETEST", "FILENAME", "SCANLIST", "ZIPFILES"}) {
    run.fake.files.AddFile(std::string("C:\\BBS\\") + base + ".000", "stale");
  }
  std::vector<std::string> seen_in_work_dir;
  run.fake.programs.on_command = [&, listing_writer =
                                         run.fake.programs.on_command](const std::string& line) {
    if (line.rfind("SCAN  ", 0) == 0) {
      seen_in_work_dir.push_back(run.fake.files.Content("TARNOVE\\EICAR.COM"));
    }
    listing_writer(line);
  };
  EXPECT_EQ(run.Run(), 0);
  const Names& done = run.fake.files.operations();
  const size_t locked = Position(done, std::string("lock ") + kNodeLock);
  EXPECT_LT(Position(done, "lock ."), locked);
  EXPECT_LT(locked, Position(done, "delete-matching TARNOVE\\*.*"));
  for (const char* base : {"TARNOVE", "DATETEST", "FILENAME", "SCANLIST", "ZIPFILES"}) {
    const std::string path = std::string("C:\\BBS\\") + base + ".000";
    EXPECT_LT(locked, Position(done, "delete " + path)) << path;
    EXPECT_LT(Position(done, "delete " + path), Position(done, "read " + path)) << path;
  }
  EXPECT_EQ(seen_in_work_dir, Names{""});
  EXPECT_FALSE(run.fake.files.Exists("TARNOVE\\EICAR.COM"));
  EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
}

// A stop asked for while a command runs: the command ends, nothing after it
// runs, the work directory and the temporary files go, the locks are
// released, and the exit status says the run did not finish.
TEST(RunStopTest, AStopLetsTheCommandEndThenCleansUpAndExitsOne) {
  struct Case {
    const char* command;  // the command during which the stop comes
    size_t commands_run;
  } cases[] = {
      {"DIR  >", 1},  // discovery: the listing is the run's own and goes too
      {"SCAN --check", 2}, {"PKUNZIP -t B.ZIP", 3}, {"SCAN  ", 8}, {"PKUNZIP -t A.ZIP", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DoorRun run;
    run.Upload({"A", "B"});
    auto writer = run.fake.programs.on_command;
    run.fake.programs.on_command = [&, writer](const std::string& line) {
      writer(line);
      if (line.rfind(c.command, 0) == 0) run.fake.process.stop_requested = true;
    };
    EXPECT_EQ(run.Run(), 1);
    EXPECT_EQ(run.fake.programs.calls().size(), c.commands_run)
        << testing::PrintToString(run.fake.programs.CommandLines());
    EXPECT_EQ(run.s.StatusBuffer.back().text, kStoppedLine);
    EXPECT_EQ(run.TemporaryFilesLeft(), Names{});
    EXPECT_FALSE(run.fake.files.IsDirectory("TARNOVE"));
    EXPECT_TRUE(run.fake.files.Exists("A.ZIP"));
    EXPECT_TRUE(run.fake.files.Exists("B.ZIP"));
    EXPECT_FALSE(run.fake.files.Held("."));
    EXPECT_FALSE(run.fake.files.Held(kNodeLock));
  }
}

// A work directory a killed run left is this run's once it holds the
// locks: a stop before the run would have made its own still removes it.
TEST(RunStopTest, AStopDuringDiscoveryRemovesAWorkDirectoryLeftBehind) {
  DoorRun run;
  run.Upload({"A"}, {DirLine("TARNOVE", "", true)});
  run.fake.files.AddDirectory("TARNOVE");
  run.fake.files.AddFile("TARNOVE\\NASTY.COM", "left by a killed run");
  auto writer = run.fake.programs.on_command;
  run.fake.programs.on_command = [&, writer](const std::string& line) {
    writer(line);
    run.fake.process.stop_requested = true;
  };
  EXPECT_EQ(run.Run(), 1);
  EXPECT_FALSE(run.fake.files.IsDirectory("TARNOVE"));
  EXPECT_FALSE(run.fake.files.Exists("TARNOVE\\NASTY.COM"));
  EXPECT_TRUE(run.fake.files.Exists("A.ZIP"));
}

TEST(RunStopTest, ExitActionsRunOnEveryWayOut) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    DoorRun run;
    run.Upload({"A"});
    if (way == 1) run.fake.process.stop_requested = true;
    if (way == 2) run.fake.programs.start_error = ENOEXEC;  // a fatal error
    int ran = 0;
    run.fake.process.AddExitAction([&] { ++ran; });
    EXPECT_EQ(run.Run(), way == 0 ? 0 : 1);
    EXPECT_EQ(ran, 1);
  }
}

// An unverified quarantine copy is the run's own: a stop deletes it.
TEST(RunStopTest, CleanUpDeletesAQuarantineCopyNotYetPutInPlace) {
  FakePlatform fake;
  RunState s(fake.platform);
  fake.files.AddFile("C:\\HOLD\\TQ001092.TMP", "half a check");
  s.quarantine_temp = "C:\\HOLD\\TQ001092.TMP";
  CleanUpRun(s);
  EXPECT_FALSE(fake.files.Exists("C:\\HOLD\\TQ001092.TMP"));
  EXPECT_TRUE(s.quarantine_temp.empty());
}

}  // namespace
}  // namespace tarnove
