// SPDX-License-Identifier: GPL-2.0-or-later
// The engine of a run: SCANs in this process share the tarnove-clamav that
// the first one starts, with a real libclamav and a signature database the
// test writes. This process holds the run (a RunEngineScope), so the
// engine, once its starter has exited, is a child of it.
#include "run_engine/run_engine.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "scanner/testing/scan_fixture.h"
#include "testing/e2e.h"

namespace tarnove::scanner {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing_support::ExpectedFindings;
using testing_support::FindChild;
using testing_support::Findings;
using testing_support::RunScanWith;
using testing_support::ScanRun;
using testing_support::TreeCase;
using testing_support::WaitUntilHolding;

bool Exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// Waits until `pid` has ended (a zombie counts), up to 10 seconds.
bool WaitUntilEnded(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::string stat = e2e::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The live engine of this process's run, waiting for it to appear; only
// once no SCAN is starting one (its starter has the same name).
pid_t WaitForEngine() {
  for (int i = 0; i < 20000; ++i) {
    if (pid_t engine = FindChild("tarnove-clamav"); engine > 0) return engine;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return -1;
}

class RunEngineTest : public ::testing::Test {
 protected:
  RunEngineTest() {
    e2e::WriteEicarDatabase(database_);
    e2e::MakeDirectories(work_);
  }

  // The environment of most tests: the test's database, a file size limit
  // of 4 KiB, and this process's run.
  std::map<std::string, std::string> Environment() const {
    return {{"TARNOVE_CLAMAV_DB", database_},
            {"TARNOVE_SCAN_MAX_FILESIZE", "4K"},
            {kRunEngineDirEntry, scope_.directory()},
            {kRunEngineOwnerEntry, std::to_string(::getpid())}};
  }

  void Rebuild(void (*build)(const std::string&)) {
    std::filesystem::remove_all(work_);
    e2e::MakeDirectories(work_);
    build(work_);
  }

  e2e::TempDir temp_;
  RunEngineScope scope_;
  std::string database_ = temp_ / "db";
  std::string work_ = temp_ / "TARNOVE";
  std::string dos_dir_ = work_ + "\\";
};

// Every tree of the in-process engine's tests, one SCAN each, reported as
// by an engine of their own, all from one engine started by the first.
TEST_F(RunEngineTest, EverySCANOfTheRunUsesTheFirstOnesEngine) {
  EXPECT_FALSE(Exists(scope_.directory())) << "made before any SCAN needed it";
  pid_t engine = -1;
  for (const TreeCase& tree_case : testing_support::TreeCases()) {
    SCOPED_TRACE(tree_case.name);
    Rebuild(tree_case.build);
    ScanRun run = RunScanWith({dos_dir_}, Environment());
    EXPECT_EQ(run.status, tree_case.status) << run.err;
    ASSERT_GE(run.lines.size(), 3u) << run.out << run.err;
    EXPECT_THAT(run.lines[0], StartsWith("Tarnove SCAN using ClamAV 1.4"));
    EXPECT_EQ(run.lines[1], "Scanning " + dos_dir_);
    EXPECT_THAT(Findings(run.lines), ElementsAreArray(ExpectedFindings(tree_case, dos_dir_)));
    EXPECT_EQ(run.lines.back(), tree_case.summary);
    pid_t now = WaitForEngine();
    if (engine < 0) engine = now;
    EXPECT_EQ(now, engine) << "a second engine was started";
  }
  struct stat status;
  ASSERT_EQ(::lstat(scope_.directory().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(e2e::ListDirectory(scope_.directory()).size(), 1u);

  scope_.Stop();
  EXPECT_FALSE(Exists(scope_.directory()));
  EXPECT_TRUE(WaitUntilEnded(engine));
  EXPECT_EQ(FindChild("tarnove-clamav"), -1);
}

// Other settings are another engine's: limits are set when it loads.
TEST_F(RunEngineTest, OtherLimitsGetAnEngineOfTheirOwn) {
  e2e::WriteFile(work_ + "/BIG.DAT", std::string(5000, 'x'));
  ScanRun limited = RunScanWith({dos_dir_}, Environment());
  std::map<std::string, std::string> environment = Environment();
  environment.erase("TARNOVE_SCAN_MAX_FILESIZE");
  ScanRun unlimited = RunScanWith({dos_dir_}, environment);
  EXPECT_THAT(
      Findings(limited.lines),
      ElementsAre("Found Heuristics.Limits.Exceeded.MaxFileSize in " + dos_dir_ + "BIG.DAT"));
  EXPECT_THAT(Findings(unlimited.lines), IsEmpty());
  EXPECT_EQ(e2e::ListDirectory(scope_.directory()).size(), 2u);
}

// The engine dies in the middle of a file: that SCAN fails closed as with
// an engine of its own, and the next SCAN starts a fresh engine.
TEST_F(RunEngineTest, EngineKilledMidScanIsReplacedByTheNextSCAN) {
  std::map<std::string, std::string> environment = Environment();
  environment.erase("TARNOVE_SCAN_MAX_FILESIZE");  // the archive must be scanned
  testing_support::TreeCases()[1].build(work_);
  ASSERT_EQ(RunScanWith({dos_dir_}, environment).status, 1);  // the engine is running
  pid_t first = WaitForEngine();
  ASSERT_GT(first, 0);

  testing_support::MakeSlowZip(work_ + "/A.ZIP", 3000);
  e2e::WriteFile(work_ + "/B.TXT", "b");
  ScanRun run;
  std::thread scan([&] { run = RunScanWith({dos_dir_}, environment); });
  bool caught = WaitUntilHolding(first, work_ + "/A.ZIP", std::chrono::seconds(30));
  if (caught) ::kill(first, SIGKILL);
  scan.join();
  ASSERT_TRUE(caught);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(Findings(run.lines),
              ElementsAre("Found Scan.Failed.Dropped in " + dos_dir_ + "A.ZIP",
                          "Found Scan.Failed.NotScanned in " + dos_dir_ + "B.TXT",
                          "Found Scan.Failed.NotScanned in " + dos_dir_ + "EICAR.COM"));
  EXPECT_THAT(run.err, HasSubstr("the engine of the run went away"));

  std::filesystem::remove(work_ + "/A.ZIP");
  ScanRun next = RunScanWith({dos_dir_}, environment);
  EXPECT_EQ(next.status, 1) << next.err;
  EXPECT_THAT(Findings(next.lines),
              ElementsAre("Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM"));
  EXPECT_EQ(next.lines.back(), "2 file(s) scanned, 1 found");
  pid_t fresh = WaitForEngine();
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, first);
}

// An engine that stops answering is given up on after TARNOVE_SCAN_TIMEOUT
// and killed; the next SCAN starts a fresh one.
TEST_F(RunEngineTest, StuckEngineIsKilledAndReplaced) {
  std::map<std::string, std::string> environment = Environment();
  environment.erase("TARNOVE_SCAN_MAX_FILESIZE");
  environment["TARNOVE_SCAN_TIMEOUT"] = "1";
  // A scan of nothing at all is no verdict; one clean file starts the engine.
  e2e::WriteFile(work_ + "/CLEAN.TXT", "clean");
  ASSERT_EQ(RunScanWith({dos_dir_}, environment).status, 0);  // the engine is running
  std::filesystem::remove(work_ + "/CLEAN.TXT");
  pid_t engine = WaitForEngine();
  testing_support::MakeSlowZip(work_ + "/A.ZIP", 3000);
  ScanRun run;
  std::thread scan([&] { run = RunScanWith({dos_dir_}, environment); });
  bool caught = engine > 0 && WaitUntilHolding(engine, work_ + "/A.ZIP", std::chrono::seconds(30));
  if (caught) ::kill(engine, SIGSTOP);
  scan.join();
  ASSERT_TRUE(caught);
  EXPECT_THAT(Findings(run.lines),
              ElementsAre("Found Scan.Failed.Timeout in " + dos_dir_ + "A.ZIP"));
  EXPECT_TRUE(WaitUntilEnded(engine)) << "the stuck engine is left running";

  std::filesystem::remove(work_ + "/A.ZIP");
  testing_support::TreeCases()[1].build(work_);
  ScanRun next = RunScanWith({dos_dir_}, environment);
  EXPECT_THAT(Findings(next.lines),
              ElementsAre("Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM"));
  EXPECT_NE(WaitForEngine(), engine);
}

// No engine to be had: the one-line report, as without a run, and no
// socket is left.
TEST_F(RunEngineTest, SignaturesThatDoNotLoadAreNoEngine) {
  e2e::WriteFile(work_ + "/EICAR.COM", e2e::EicarTestString());
  e2e::WriteFile(database_ + "/eicar.hdb", "44d88612f:68\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ScanRun run = RunScanWith({dos_dir_}, Environment());
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.lines, ElementsAre(AllOf(StartsWith("Found Scan.Failed.NoEngine ("),
                                             HasSubstr("Malformed database"))));
    for (int i = 0;
         i < 500 && Exists(scope_.directory()) && !e2e::ListDirectory(scope_.directory()).empty();
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_THAT(Exists(scope_.directory()) ? e2e::ListDirectory(scope_.directory())
                                           : std::vector<std::string>{},
                IsEmpty());
  }
}

// An engine answers only where nobody else may have put one.
TEST_F(RunEngineTest, DirectoryOthersMayEnterIsNoEngine) {
  e2e::WriteFile(work_ + "/EICAR.COM", e2e::EicarTestString());
  ASSERT_EQ(::mkdir(scope_.directory().c_str(), 0755), 0);
  ::chmod(scope_.directory().c_str(), 0755);
  ScanRun run = RunScanWith({dos_dir_}, Environment());
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.lines, ElementsAre(AllOf(StartsWith("Found Scan.Failed.NoEngine ("),
                                           HasSubstr("that only it may enter"))));
  EXPECT_EQ(FindChild("tarnove-clamav"), -1);
}

TEST_F(RunEngineTest, MalformedRunEntriesAreNoEngine) {
  std::map<std::string, std::string> environment = Environment();
  environment[kRunEngineOwnerEntry] = "door";
  ScanRun run = RunScanWith({dos_dir_}, environment);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.lines, ElementsAre(AllOf(StartsWith("Found Scan.Failed.NoEngine ("),
                                           HasSubstr("TARNOVE_SCAN_ENGINE_OWNER=door"))));
}

// The owner of the run goes without stopping its engine (killed with -9):
// the engine removes its socket and the directory and ends by itself.
TEST_F(RunEngineTest, EngineEndsWhenTheOwnerIsGone) {
  pid_t owner = ::fork();
  if (owner == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(owner, 0);
  std::map<std::string, std::string> environment = Environment();
  environment[kRunEngineOwnerEntry] = std::to_string(owner);
  testing_support::TreeCases()[1].build(work_);
  ScanRun run = RunScanWith({dos_dir_}, environment);
  EXPECT_EQ(run.status, 1) << run.err;
  pid_t engine = WaitForEngine();
  ASSERT_GT(engine, 0);

  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  EXPECT_TRUE(WaitUntilEnded(engine));
  EXPECT_FALSE(Exists(scope_.directory()));
}

}  // namespace
}  // namespace tarnove::scanner
