// SPDX-License-Identifier: GPL-2.0-or-later
// SCAN through a real clamd that each test starts on a Unix socket and a
// TCP port of its own, with a signature database the test writes.
#include <signal.h>

#include <cstdio>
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
using ::testing::StartsWith;
using testing_support::Clamd;
using testing_support::Findings;
using testing_support::RunScanWith;
using testing_support::ScanRun;
using testing_support::TreeCase;

enum class Transport { kUnix, kTcp };

void PrintTo(Transport transport, std::ostream* out) {
  *out << (transport == Transport::kUnix ? "unix" : "tcp");
}

class ClamdTest : public ::testing::Test {
 protected:
  ClamdTest() {
    e2e::WriteEicarDatabase(database_);
    e2e::MakeDirectories(work_);
  }

  // Starts clamd with `config` lines added; false (with its log shown)
  // when it does not come up.
  void StartClamd(const std::vector<std::string>& config) {
    clamd_ = std::make_unique<Clamd>(temp_ / "clamd", database_, config);
    ASSERT_TRUE(clamd_->WaitUntilReady()) << clamd_->log();
  }

  std::map<std::string, std::string> Environment(Transport transport) const {
    return {{"TARNOVE_CLAMD",
             transport == Transport::kUnix ? clamd_->socket_path() : clamd_->tcp_address()}};
  }

  e2e::TempDir temp_;
  std::string database_ = temp_ / "db";
  std::string work_ = temp_ / "TARNOVE";
  std::string dos_dir_ = work_ + "\\";
  std::unique_ptr<Clamd> clamd_;
};

class ClamdTreeTest : public ClamdTest,
                      public ::testing::WithParamInterface<std::tuple<Transport, TreeCase>> {};

TEST_P(ClamdTreeTest, ReportsEachFileFound) {
  auto [transport, tree_case] = GetParam();
  StartClamd({"MaxFileSize 4K"});
  tree_case.build(work_);
  ScanRun run = RunScanWith({dos_dir_}, Environment(transport));
  EXPECT_EQ(run.status, tree_case.status) << run.err;
  ASSERT_GE(run.lines.size(), 3u) << run.out;
  EXPECT_THAT(run.lines[0],
              AllOf(StartsWith("Tarnove SCAN using clamd at "), HasSubstr("ClamAV 1.4")));
  EXPECT_THAT(Findings(run.lines),
              ElementsAreArray(testing_support::ExpectedFindings(tree_case, dos_dir_)));
  EXPECT_EQ(run.lines.back(), tree_case.summary);
}

INSTANTIATE_TEST_SUITE_P(Trees, ClamdTreeTest,
                         ::testing::Combine(::testing::Values(Transport::kUnix, Transport::kTcp),
                                            ::testing::ValuesIn(testing_support::TreeCases())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Transport::kUnix
                                                  ? "unix_"
                                                  : "tcp_") +
                                  std::get<1>(info.param).name;
                         });

// Over TCP a file longer than StreamMaxLength is refused, and reported; by
// descriptor no stream limit applies. Either way the next file is scanned.
TEST_F(ClamdTest, StreamLimitRefusalIsReportedAndScanningGoesOn) {
  StartClamd({"StreamMaxLength 64K"});
  e2e::WriteFile(work_ + "/BIG.DAT", std::string(300 * 1024, 'x'));
  e2e::WriteFile(work_ + "/EICAR.COM", e2e::EicarTestString());
  ScanRun tcp = RunScanWith({dos_dir_}, Environment(Transport::kTcp));
  EXPECT_EQ(tcp.status, 2);
  EXPECT_THAT(Findings(tcp.lines),
              ElementsAre("Found Scan.Failed.StreamLimit in " + dos_dir_ + "BIG.DAT",
                          "Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM"));
  EXPECT_THAT(tcp.err, HasSubstr("INSTREAM size limit exceeded"));

  ScanRun unix = RunScanWith({dos_dir_}, Environment(Transport::kUnix));
  EXPECT_EQ(unix.status, 1);
  EXPECT_THAT(Findings(unix.lines),
              ElementsAre("Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM"));
}

TEST_F(ClamdTest, CheckThroughEitherTransport) {
  StartClamd({});
  for (Transport transport : {Transport::kUnix, Transport::kTcp}) {
    std::map<std::string, std::string> environment = Environment(transport);
    environment["TARNOVE_SCAN_MAX_FILESIZE"] = "1G";
    ScanRun run = RunScanWith({"--check"}, environment);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.lines,
                ElementsAre(StartsWith("Engine: clamd at " + environment["TARNOVE_CLAMD"]),
                            "Signatures: not reported by clamd", StartsWith("Signature date: "),
                            "Limits: those of clamd.conf",
                            "Largest archive member read whole: 1073741824 bytes (clamd's "
                            "MaxFileSize, set as TARNOVE_SCAN_MAX_FILESIZE)",
                            "EICAR test string: found as Test.EICAR.UNOFFICIAL",
                            "Encrypted archive: found as Heuristics.Encrypted.Zip",
                            "Archive nested too deep: found as "
                            "Heuristics.Limits.Exceeded.MaxRecursion"));
  }
}

// A clamd left at its defaults passes what it cannot scan whole; --check
// says so, and how to mend it.
TEST_F(ClamdTest, CheckTellsOfAClamdThatDoesNotFailClosed) {
  clamd_ = std::make_unique<Clamd>(temp_ / "clamd", database_, std::vector<std::string>{},
                                   /*fail_closed=*/false);
  ASSERT_TRUE(clamd_->WaitUntilReady()) << clamd_->log();
  ScanRun run = RunScanWith({"--check"}, Environment(Transport::kUnix));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.lines,
              ::testing::IsSupersetOf(
                  {"EICAR test string: found as Test.EICAR.UNOFFICIAL",
                   "Encrypted archive: NOT found - set AlertEncryptedArchive yes in clamd.conf",
                   "Archive nested too deep: NOT found - set AlertExceedsMax yes in clamd.conf"}));
}

// clamd will not start without sound signatures; SCAN then has no engine.
TEST_F(ClamdTest, NoSignaturesMeansNoClamdAndNoEngine) {
  for (const char* database : {"", "44d88612fea8a8f36de82e1278abb02f:68\n"}) {
    if (*database == '\0') {
      std::filesystem::remove(database_ + "/eicar.hdb");
    } else {
      e2e::WriteFile(database_ + "/eicar.hdb", database);
    }
    Clamd clamd(temp_ / "clamd", database_);
    EXPECT_GT(clamd.WaitForExit(std::chrono::seconds(60)), 0) << clamd.log();
    e2e::WriteFile(work_ + "/EICAR.COM", e2e::EicarTestString());
    ScanRun run = RunScanWith({dos_dir_}, {{"TARNOVE_CLAMD", clamd.socket_path()}});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.lines,
                ElementsAre("Found Scan.Failed.NoEngine (clamd at " + clamd.socket_path() +
                            ": connect: No such file or directory) in " + dos_dir_));
  }
}

// Many files in one session: each answer, whenever it comes, goes to its
// own file.
TEST_F(ClamdTest, ManyFilesInOneSessionEachGetTheirVerdict) {
  StartClamd({});
  for (int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "/FILE%02d.TXT", i);
    e2e::WriteFile(work_ + name, i == 25 ? e2e::EicarTestString()
                                         : "clean file " + std::to_string(i) + " " +
                                               std::string(static_cast<size_t>(i) * 500, 'c'));
  }
  ScanRun run = RunScanWith({dos_dir_}, Environment(Transport::kUnix));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(Findings(run.lines),
              ElementsAre("Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "FILE25.TXT"));
  EXPECT_EQ(run.lines.back(), "50 file(s) scanned, 1 found");
}

// clamd is killed while it holds the file: that file is reported, the
// ones whose answers had not come yet are reported unscanned, and the
// command ends.
TEST_F(ClamdTest, KilledMidScan) {
  StartClamd({});
  testing_support::MakeSlowZip(work_ + "/A.ZIP", 3000);
  e2e::WriteFile(work_ + "/B.TXT", "b");
  ScanRun run;
  std::thread scan([&] { run = RunScanWith({dos_dir_}, Environment(Transport::kUnix)); });
  bool caught =
      testing_support::WaitUntilHolding(clamd_->pid(), work_ + "/A.ZIP", std::chrono::seconds(30));
  if (caught) clamd_->Kill(SIGKILL);
  scan.join();
  ASSERT_TRUE(caught) << "clamd never held the file";
  EXPECT_EQ(run.status, 2);
  // B.TXT went with A.ZIP; whether its answer came before the kill is
  // up to clamd's threads.
  std::string dropped = "Found Scan.Failed.Dropped in " + dos_dir_ + "A.ZIP";
  std::string not_scanned = "Found Scan.Failed.NotScanned in " + dos_dir_ + "B.TXT";
  EXPECT_THAT(Findings(run.lines),
              ::testing::AnyOf(ElementsAre(dropped), ElementsAre(dropped, not_scanned)));
  EXPECT_THAT(run.lines.back(), StartsWith("2 file(s) scanned, "));
}

// clamd ends a session that sends nothing for ReadTimeout, even while it
// is still scanning for it; SCAN keeps it alive while it waits.
TEST_F(ClamdTest, SessionOutlastsReadTimeout) {
  StartClamd({"ReadTimeout 2"});
  testing_support::MakeSlowZip(work_ + "/A.ZIP", 3000);
  e2e::WriteFile(work_ + "/B.TXT", "b");
  e2e::WriteFile(work_ + "/C.COM", e2e::EicarTestString());
  ScanRun run;
  std::thread scan([&] { run = RunScanWith({dos_dir_}, Environment(Transport::kUnix)); });
  bool caught =
      testing_support::WaitUntilHolding(clamd_->pid(), work_ + "/A.ZIP", std::chrono::seconds(30));
  // A scan that takes longer than ReadTimeout, whatever the machine.
  if (caught) clamd_->Kill(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  clamd_->Kill(SIGCONT);
  scan.join();
  ASSERT_TRUE(caught) << "clamd never held the file";
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(Findings(run.lines),
              ElementsAre("Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "C.COM"));
}

}  // namespace
}  // namespace tarnove::scanner
