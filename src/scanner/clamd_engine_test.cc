// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/clamd_engine.h"

#include <chrono>
#include <cstdio>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "scanner/testing/scan_fixture.h"
#include "testing/e2e.h"

namespace tarnove::scanner {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::FakeClamd;
using testing_support::Findings;
using testing_support::RunScanWith;

TEST(ParseClamdReplyTest, EveryKindOfAnswer) {
  struct Case {
    const char* reply;
    Verdict::Kind kind;
    const char* name;
  };
  const Case cases[] = {
      {"fd[12]: OK", Verdict::Kind::kClean, ""},
      {"stream: OK", Verdict::Kind::kClean, ""},
      {"OK", Verdict::Kind::kClean, ""},
      {"3: fd[7]: OK", Verdict::Kind::kClean, ""},
      {"fd[12]: Win.Test.EICAR_HDB-1 FOUND", Verdict::Kind::kFound, "Win.Test.EICAR_HDB-1"},
      {"stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND", Verdict::Kind::kFound,
       "Heuristics.Limits.Exceeded.MaxFileSize"},
      {"Heuristics.Encrypted.Zip FOUND", Verdict::Kind::kFound, "Heuristics.Encrypted.Zip"},
      {"fd[5]:  FOUND", Verdict::Kind::kFound, "Unnamed.Finding"},
      {"INSTREAM size limit exceeded. ERROR", Verdict::Kind::kFailed, kFailedStreamLimit},
      {"fd[5]: lstat() failed: Permission denied. ERROR", Verdict::Kind::kFailed,
       kFailedEngineError},
      {"Can't allocate memory ERROR", Verdict::Kind::kFailed, kFailedEngineError},
      {"UNKNOWN COMMAND", Verdict::Kind::kFailed, kFailedEngineError},
      {"fd[5]: OKAY", Verdict::Kind::kFailed, kFailedEngineError},
      {"", Verdict::Kind::kFailed, kFailedEngineError},
  };
  for (const Case& c : cases) {
    Verdict verdict = ParseClamdReply(c.reply);
    EXPECT_EQ(verdict.kind, c.kind) << c.reply;
    EXPECT_EQ(verdict.name, c.name) << c.reply;
  }
}

// A clamd that misbehaves: the first file it fails on is reported; once
// the session is given up the rest are reported unanswered; nothing waits
// longer than TARNOVE_SCAN_TIMEOUT; an answer that cannot be placed never
// passes a file.
struct MisbehaviourCase {
  const char* name;
  FakeClamd::Behaviour behaviour;
  const char* reply;
  std::vector<std::string> findings;  // for A.TXT and B.TXT
  int requests;                       // how many files were sent
  const char* message;
};

void PrintTo(const MisbehaviourCase& c, std::ostream* out) { *out << c.name; }

class FakeClamdTest : public ::testing::TestWithParam<MisbehaviourCase> {};

TEST_P(FakeClamdTest, FailsClosed) {
  const MisbehaviourCase& c = GetParam();
  e2e::TempDir temp;
  e2e::MakeDirectories(temp / "WORK");
  e2e::WriteFile(temp / "WORK/A.TXT", "a");
  e2e::WriteFile(temp / "WORK/B.TXT", "b");
  std::string dos_dir = temp / "WORK\\";
  FakeClamd fake(temp / "clamd.sock", c.behaviour, c.reply);
  auto start = std::chrono::steady_clock::now();
  testing_support::ScanRun run = RunScanWith(
      {dos_dir}, {{"TARNOVE_CLAMD", temp / "clamd.sock"}, {"TARNOVE_SCAN_TIMEOUT", "1"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(run.status, 2);
  std::vector<std::string> expected;
  for (const std::string& finding : c.findings) {
    expected.push_back("Found " + finding.substr(0, finding.find(' ')) + " in " + dos_dir +
                       finding.substr(finding.find(' ') + 1));
  }
  EXPECT_EQ(Findings(run.lines), expected);
  EXPECT_EQ(run.lines.back(), "2 file(s) scanned, 2 found");
  EXPECT_EQ(fake.requests(), c.requests);
  EXPECT_THAT(run.err, HasSubstr(c.message));
}

const MisbehaviourCase kMisbehaviours[] = {
    {"silent",
     FakeClamd::Behaviour::kSilent,
     "",
     {"Scan.Failed.Timeout A.TXT", "Scan.Failed.NotScanned B.TXT"},
     2,
     "gave no answer in time"},
    {"drops",
     FakeClamd::Behaviour::kClose,
     "",
     {"Scan.Failed.Dropped A.TXT", "Scan.Failed.NotScanned B.TXT"},
     1,
     "dropped the connection"},
    {"error",
     FakeClamd::Behaviour::kReply,
     "fd[9]: lstat() failed: Permission denied. ERROR",
     {"Scan.Failed.EngineError A.TXT", "Scan.Failed.EngineError B.TXT"},
     2,
     "lstat() failed: Permission denied."},
    {"nonsense",
     FakeClamd::Behaviour::kReply,
     "fd[9]: FINE",
     {"Scan.Failed.EngineError A.TXT", "Scan.Failed.EngineError B.TXT"},
     2,
     "unexpected reply \"fd[9]: FINE\""},
    {"unnumbered",
     FakeClamd::Behaviour::kUnnumbered,
     "fd[9]: OK",
     {"Scan.Failed.Dropped A.TXT", "Scan.Failed.NotScanned B.TXT"},
     2,
     "sent a reply to no request: \"fd[9]: OK\""},
};

INSTANTIATE_TEST_SUITE_P(Misbehaviours, FakeClamdTest, ::testing::ValuesIn(kMisbehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

// clamd answers each file as its scan ends, not in the order sent: every
// answer goes to the file it names by number, and the report keeps the
// order of the walk. No more files are in clamd's hands at once than the
// window allows.
TEST(FakeClamdOrderTest, AnswersOutOfTurnGoToTheirFiles) {
  e2e::TempDir temp;
  e2e::MakeDirectories(temp / "WORK");
  std::string dos_dir = temp / "WORK\\";
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "FILE%02d.TXT", i);
    bool infected = i == 3 || i == 17 || i == 30 || i == 49;
    std::string finding = "Fake.Number" + std::to_string(i);
    e2e::WriteFile(temp / "WORK/" + name, infected ? "FOUND " + finding : "clean");
    if (infected) expected.push_back("Found " + finding + " in " + dos_dir + name);
  }
  FakeClamd fake(temp / "clamd.sock", FakeClamd::Behaviour::kReverse);
  testing_support::ScanRun run = RunScanWith({dos_dir}, {{"TARNOVE_CLAMD", temp / "clamd.sock"}});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(Findings(run.lines), expected);
  EXPECT_EQ(run.lines.back(), "50 file(s) scanned, 4 found");
  EXPECT_EQ(fake.requests(), 50);
  EXPECT_GT(fake.most_held(), 1) << "the answers never came out of turn";
  EXPECT_LE(fake.most_held(), static_cast<int>(ClamdEngine::kWindow));
}

// The version goes ahead of the files, but a clamd whose version does not
// come, or is not clamd's, is still no engine: whatever its files' answers
// said, the report is the one line of no engine, as when the version was
// waited for before any file went; and SCAN --check says no engine.
TEST(FakeClamdVersionTest, NoVersionIsNoEngineWhateverTheFilesGot) {
  struct Case {
    FakeClamd::Behaviour behaviour;
    const char* reply;
    const char* reason;
  };
  const Case cases[] = {
      {FakeClamd::Behaviour::kVersionNonsense, "Fake 1.0",
       "unexpected version reply \"1: Fake 1.0\""},
      {FakeClamd::Behaviour::kVersionSilent, "", "gave no version in time"},
      {FakeClamd::Behaviour::kVersionClose, "", "closed the connection without a version"},
  };
  for (const Case& c : cases) {
    e2e::TempDir temp;
    e2e::MakeDirectories(temp / "WORK");
    e2e::WriteFile(temp / "WORK/A.TXT", "clean");
    e2e::WriteFile(temp / "WORK/B.TXT", "FOUND Fake.Virus");
    e2e::WriteFile(temp / "WORK/C.TXT", "clean");
    std::string dos_dir = temp / "WORK\\";
    FakeClamd fake(temp / "clamd.sock", c.behaviour, c.reply);
    testing_support::ScanRun run = RunScanWith(
        {dos_dir}, {{"TARNOVE_CLAMD", temp / "clamd.sock"}, {"TARNOVE_SCAN_TIMEOUT", "1"}});
    EXPECT_EQ(run.status, 2) << c.reason;
    ASSERT_EQ(run.lines.size(), 1u) << run.out;
    EXPECT_THAT(run.lines[0],
                ::testing::AllOf(::testing::StartsWith("Found Scan.Failed.NoEngine ("),
                                 HasSubstr(c.reason), ::testing::EndsWith(") in " + dos_dir)));
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("A.TXT")));

    // The check's test string goes ahead the same way.
    testing_support::ScanRun check = RunScanWith(
        {"--check"}, {{"TARNOVE_CLAMD", temp / "clamd.sock"}, {"TARNOVE_SCAN_TIMEOUT", "1"}});
    EXPECT_EQ(check.status, 2) << c.reason;
    ASSERT_EQ(check.lines.size(), 1u) << check.out;
    EXPECT_THAT(check.lines[0],
                ::testing::AllOf(::testing::StartsWith("Engine: none ("), HasSubstr(c.reason)));
  }
}

}  // namespace
}  // namespace tarnove::scanner
