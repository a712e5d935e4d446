// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-test where the world changes under it, as on a busy board: a
// work space that fills up, an upload that changes while it is tested.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/testing/scan_fixture.h"
#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Lines = std::vector<std::string>;

std::string LastLine(const std::string& out) {
  if (out.empty()) return "";
  std::string text = out.back() == '\n' ? out.substr(0, out.size() - 1) : out;
  return text.substr(text.rfind('\n') + 1);
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

const std::string kEicar = EicarTestString();

class TesterWorldTest : public testing::Test {
 protected:
  TesterWorldTest() {
    for (const std::string& dir : {upload_, hold_, elsewhere_, tmp_}) MakeDirectories(dir);
    WriteEicarDatabase(signatures_);
    WriteFile(config_, "Test board\r\n\r\n\r\n\r\n\r\n" + hold_ + "\r\n1990\r\n\r\n");
  }

  // The tester on `file` with its own TMPDIR, held as `hold_at` says (the
  // COMSPEC tarnove-hold-comspec); `on_hold` runs at the hold.
  ProcessResult Run(const std::string& file, const std::string& hold_at = "",
                    std::function<void()> on_hold = nullptr, const Lines& env = {}) {
    const std::string gate = root_ / "gate";
    Lines argv = {"/usr/bin/env",
                  "TARNOVE_CLAMAV_DB=" + signatures_,
                  "TMPDIR=" + tmp_,
                  "COMSPEC=" + std::string(TARNOVE_BIN_DIR) + "/tests/tarnove-hold-comspec",
                  "REAL_COMSPEC=" + InterpreterBinary(),
                  "HOLD_AT=" + hold_at,
                  "GATE=" + gate};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {TesterBinary(), "--config", config_, file});
    ProcessOptions options;
    options.cwd = elsewhere_;
    options.close_stdin = true;
    options.timeout_seconds = 60;
    ProcessResult result;
    std::thread run([&] { result = RunProcess(argv, options); });
    if (!hold_at.empty()) {
      for (int i = 0; i < 3000 && !FileExists(gate + ".reached"); ++i) ::usleep(10000);
      EXPECT_TRUE(FileExists(gate + ".reached")) << hold_at;
      if (on_hold) on_hold();
      WriteFile(gate + ".open", "");
    }
    run.join();
    ::unlink((gate + ".reached").c_str());
    ::unlink((gate + ".open").c_str());
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  std::string Upload(const std::string& name) const { return upload_ + "/" + name; }

  TempDir root_;
  const std::string upload_ = root_ / "uploads";
  const std::string hold_ = root_ / "hold";
  const std::string elsewhere_ = root_ / "home";
  const std::string tmp_ = root_ / "tmp";
  const std::string signatures_ = root_ / "signatures";
  const std::string config_ = root_ / "TARNOVE.CFG";
};

// clamd stopped after the tester's check of the scanner passed: the file
// could not be tested (exit 2) and goes as unscanned, as with no scanner at
// start; it is not said to carry a virus.
TEST_F(TesterWorldTest, AScannerGoneMidRunIsCouldNotTest) {
  MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = "MZ"}});
  const std::string bytes = ReadFile(Upload("GAME.ZIP"));
  scanner::testing_support::Clamd clamd(root_ / "clamd", signatures_);
  ASSERT_TRUE(clamd.WaitUntilReady()) << clamd.log();
  ProcessResult result = Run(Upload("GAME.ZIP"), "PKUNZIP -t",
                             [&] {
                               clamd.Kill(SIGKILL);
                               clamd.WaitForExit(std::chrono::seconds(10));
                             },
                             {"TARNOVE_CLAMD=" + clamd.socket_path()});
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  EXPECT_TRUE(StartsWith(LastLine(result.out), Upload("GAME.ZIP") +
                                                   " could not be tested: virus scan: "
                                                   "Scan.Failed.NoEngine ("))
      << result.out;
  EXPECT_TRUE(LastLine(result.out).ends_with(" (moved to quarantine)")) << result.out;
  EXPECT_NE(result.out.find("Not Tested: No Virus Scanner"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Virus Detected"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFile(hold_ + "/GAME.ZIP"), bytes);
  EXPECT_EQ(ListDirectory(tmp_), Lines{});
}

// TMPDIR, where the tester copies the upload, unpacks it and writes its
// reports, with only a few pages free: the file could not be tested (exit
// 2), it never passes, and an infected one never stays unnoticed.
TEST_F(TesterWorldTest, AFullWorkSpaceIsCouldNotTest) {
  std::string why;
  if (!MountSmallDisk(tmp_, 1024 * 1024, &why)) GTEST_SKIP() << why;
  for (const bool infected : {false, true}) {
    for (int pages = 0; pages <= 3; ++pages) {
      SCOPED_TRACE(std::string(infected ? "infected" : "clean") + ", " + std::to_string(pages) +
                   " pages free");
      MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = std::string(20000, 'M')},
                                   {.name = infected ? "eicar.com" : "readme.txt",
                                    .content = infected ? kEicar : "hi"}});
      FillDisk(tmp_, pages * 4096);
      ProcessResult result = Run(Upload("GAME.ZIP"));
      ::unlink((tmp_ + "/FILLER").c_str());
      EXPECT_EQ(result.status, 2) << result.out << result.err;
      EXPECT_TRUE(StartsWith(LastLine(result.out), Upload("GAME.ZIP") + " could not be tested: "))
          << result.out;
      EXPECT_EQ(result.out.find("passed"), std::string::npos) << result.out;
      EXPECT_EQ(ListDirectory(tmp_), Lines{});
      // A copy that reached the quarantine took the upload's place there.
      const bool quarantined = !ListDirectory(hold_).empty();
      EXPECT_EQ(FileExists(Upload("GAME.ZIP")), !quarantined);
      for (const std::string& name : ListDirectory(hold_)) ::unlink((hold_ + "/" + name).c_str());
    }
  }
  ::umount2(tmp_.c_str(), MNT_DETACH);
}

// A file that is no archive, on the full TMPDIR itself (so that its copy
// is a link and costs no room): the COPY into the work directory fails,
// and the file could not be tested; it never passes unscanned.
TEST_F(TesterWorldTest, APlainFileWhoseCopyFailsIsCouldNotTest) {
  std::string why;
  if (!MountSmallDisk(tmp_, 1024 * 1024, &why)) GTEST_SKIP() << why;
  const std::string uploads = tmp_ + "/uploads";
  MakeDirectories(uploads);
  for (int pages = 0; pages <= 3; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages free");
    WriteFile(uploads + "/README.TXT", std::string(40000, 'r'));
    FillDisk(tmp_, pages * 4096);
    ProcessResult result = Run(uploads + "/README.TXT");
    ::unlink((tmp_ + "/FILLER").c_str());
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_TRUE(StartsWith(LastLine(result.out), uploads + "/README.TXT could not be tested: "))
        << result.out;
    EXPECT_EQ(result.out.find("passed"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("PASS"), std::string::npos) << result.out;
    EXPECT_EQ(ListDirectory(tmp_), Lines{"uploads"});
    for (const std::string& name : ListDirectory(hold_)) ::unlink((hold_ + "/" + name).c_str());
    ::unlink((uploads + "/README.TXT").c_str());
  }
  ::umount2(tmp_.c_str(), MNT_DETACH);
}

// The upload changes while its copy is tested: grown in place (which the
// copy, a link to it, sees too) or replaced by another file (which the
// copy does not). Either way the file now there is left as it is; what
// failed the checks is the file that was tested.
TEST_F(TesterWorldTest, AnUploadThatChangesWhileTestedIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::string& upload)> change;
    int status;
    std::string verdict;
    Lines hold;
  } cases[] = {
      {"grown in place",
       [](const std::string& upload) {
         FILE* file = std::fopen(upload.c_str(), "ab");
         std::fputs("more", file);
         std::fclose(file);
       },
       2,
       "could not be tested: it changed while it was tested",
       {}},
      {"replaced",
       [](const std::string& upload) {
         MakeZip(upload + ".new", {{.name = "other.txt", .content = "another upload"}});
         std::rename((upload + ".new").c_str(), upload.c_str());
       },
       1,
       "failed: virus scan: Test.EICAR.UNOFFICIAL in TARNOVE\\EICAR.COM (quarantined; the upload "
       "changed meanwhile and was left in place)",
       {"VIRUS.ZIP", "VIRUS.ZIP.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeZip(Upload("VIRUS.ZIP"), {{.name = "eicar.com", .content = kEicar}});
    const std::string tested = ReadFile(Upload("VIRUS.ZIP"));
    std::string changed;
    ProcessResult result = Run(Upload("VIRUS.ZIP"), "SCAN  ", [&] {
      c.change(Upload("VIRUS.ZIP"));
      changed = ReadFile(Upload("VIRUS.ZIP"));
    });
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(LastLine(result.out), Upload("VIRUS.ZIP") + " " + c.verdict) << result.out;
    EXPECT_EQ(ReadFile(Upload("VIRUS.ZIP")), changed);
    EXPECT_EQ(ListDirectory(hold_), c.hold);
    if (!c.hold.empty()) {
      EXPECT_EQ(ReadFile(hold_ + "/VIRUS.ZIP"), tested);
    }
    for (const std::string& name : ListDirectory(hold_)) ::unlink((hold_ + "/" + name).c_str());
    EXPECT_EQ(ListDirectory(tmp_), Lines{});
  }
}

// A file named to forge a verdict line of its own: the tester's output
// has one line for it, the bytes escaped, and so has its record.
TEST_F(TesterWorldTest, ControlBytesInANameCannotForgeAVerdict) {
  const std::string name = "x.zip passed\r\nother.zip passed\x1b[1A.zip";
  MakeZip(Upload(name), {{.name = "eicar.com", .content = kEicar}});
  ProcessResult result = Run(Upload(name));
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const std::string escaped = "x.zip passed\\r\\nother.zip passed\\x1b[1A.zip";
  EXPECT_TRUE(StartsWith(LastLine(result.out), upload_ + "/" + escaped + " failed: virus scan: "))
      << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("\r"), std::string::npos) << result.out;
  const Lines held = ListDirectory(hold_);
  ASSERT_EQ(held.size(), 2u);
  const std::string record = ReadFile(hold_ + "/" + held[1]);
  EXPECT_NE(record.find("Upload: " + escaped + "\r\n"), std::string::npos) << record;
  EXPECT_EQ(record.find('\x1b'), std::string::npos) << record;
}

// ENiGMA½ kills a tester that takes too long with SIGKILL: its private
// directory, holding the copy of the upload, stays in TMPDIR. The next
// tester clears it away; one that still runs keeps its own.
TEST_F(TesterWorldTest, WhatAKilledTesterLeftGoesWithTheNext) {
  MakeZip(Upload("GAME.ZIP"), {{.name = "game.exe", .content = "MZ game"}});
  const std::string bytes = ReadFile(Upload("GAME.ZIP"));
  const std::string ready = root_ / "ready";
  const std::string interpreter = root_ / "stuck-interpreter";
  // The first command says who started it, then hangs.
  WriteFile(interpreter,
            "#!/bin/sh\necho $PPID $$ > \"$READY.new\" && mv \"$READY.new\" \"$READY\"\n"
            "exec sleep 60 </dev/null >/dev/null 2>&1\n");
  ::chmod(interpreter.c_str(), 0755);
  ProcessResult killed;
  std::thread tester([&] {
    Lines argv = {"/usr/bin/env",   "TMPDIR=" + tmp_,  "COMSPEC=" + interpreter,
                  "READY=" + ready, TesterBinary(),    "--config",
                  config_,          Upload("GAME.ZIP")};
    ProcessOptions options;
    options.cwd = elsewhere_;
    options.timeout_seconds = 60;
    killed = RunProcess(argv, options);
  });
  for (int i = 0; i < 2000 && !FileExists(ready); ++i) ::usleep(10000);
  int tester_pid = 0, stuck_pid = 0;
  ASSERT_EQ(std::sscanf(ReadFile(ready).c_str(), "%d %d", &tester_pid, &stuck_pid), 2);
  ::kill(tester_pid, SIGKILL);
  tester.join();
  ::kill(stuck_pid, SIGKILL);
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  const Lines left = ListDirectory(tmp_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(StartsWith(left[0], "tarnove-test-")) << left[0];

  ProcessResult next = Run(Upload("GAME.ZIP"));
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(LastLine(next.out), Upload("GAME.ZIP") + " passed");
  EXPECT_EQ(ListDirectory(tmp_), Lines{});
  EXPECT_EQ(ReadFile(Upload("GAME.ZIP")), bytes);
}

}  // namespace
}  // namespace tarnove::e2e
