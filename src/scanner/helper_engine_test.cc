// SPDX-License-Identifier: GPL-2.0-or-later
// The in-process engine on its own: files handed to the built
// tarnove-clamav several at once, scanned by a real libclamav with a
// signature database the test writes.
#include "scanner/helper_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "scanner/testing/scan_fixture.h"
#include "testing/e2e.h"
#include "util/file_io.h"

namespace tarnove::scanner {
namespace {

std::string Describe(const Verdict& verdict) {
  switch (verdict.kind) {
    case Verdict::Kind::kClean:
      return "clean";
    case Verdict::Kind::kFound:
      return "found " + verdict.name;
    case Verdict::Kind::kFailed:
      return "failed " + verdict.name;
    case Verdict::Kind::kLost:
      return "lost " + verdict.name;
  }
  return "";
}

// The verdicts come in the order of the files, whichever thread of the
// helper scanned each, and a file that libclamav cannot read (a
// descriptor opened for writing only) fails alone: the files around it
// keep their verdicts. (libclamav itself calls such a file clean.)
TEST(HelperEngineTest, VerdictsComeInTheOrderOfTheFiles) {
  e2e::TempDir temp;
  const std::string database = temp / "db";
  e2e::WriteEicarDatabase(database);
  // Slow first: while it is scanned the others queue up for the workers.
  testing_support::MakeSlowZip(temp / "SLOW.ZIP", 3000);
  e2e::WriteFile(temp / "CLEAN.TXT", std::string(3000, 'c'));
  e2e::WriteFile(temp / "EICAR.COM", e2e::EicarTestString());
  e2e::MakeZip(temp / "GAME.ZIP", {{"TOOLS/EICAR.COM", e2e::EicarTestString()}});
  testing_support::MakeEncryptedZip(temp / "SECRET.ZIP", "PLAN.TXT", "nothing to see here");
  struct File {
    std::string path;
    int flags;
    std::string verdict;
  };
  std::vector<File> files{{temp / "SLOW.ZIP", O_RDONLY, "clean"}};
  for (int round = 0; round < 6; ++round) {
    files.push_back({temp / "CLEAN.TXT", O_RDONLY, "clean"});
    files.push_back({temp / "EICAR.COM", O_RDONLY, "found Test.EICAR.UNOFFICIAL"});
    files.push_back({temp / "CLEAN.TXT", O_WRONLY, "failed Scan.Failed.EngineError"});
    files.push_back({temp / "GAME.ZIP", O_RDONLY, "found Test.EICAR.UNOFFICIAL"});
    files.push_back({temp / "SECRET.ZIP", O_RDONLY, "found Heuristics.Encrypted.Zip"});
  }
  std::vector<std::string> expected;
  for (const File& file : files) expected.push_back(file.verdict);

  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads=") + threads);
    HelperEngine engine(testing_support::BuiltHelper(),
                        {database, std::string("threads=") + threads}, Millis(30000),
                        Millis(60000));
    std::string reason;
    ASSERT_TRUE(engine.Start(&reason)) << reason;
    std::vector<std::string> verdicts;
    for (const File& file : files) {
      while (!engine.Ready()) verdicts.push_back(Describe(engine.Next()));
      UniqueFd fd = OpenFile(file.path, file.flags);
      ASSERT_TRUE(fd.valid()) << file.path;
      engine.Submit(fd.get());
    }
    while (verdicts.size() < files.size()) verdicts.push_back(Describe(engine.Next()));
    EXPECT_THAT(verdicts, ::testing::ElementsAreArray(expected));
    // One thread alone for one file at a time; workers, which stay, once
    // files waited.
    int helper_threads = testing_support::ThreadCount(testing_support::FindChild("tarnove-clamav"));
    if (std::string(threads) == "1") {
      EXPECT_EQ(helper_threads, 1);
    } else {
      EXPECT_GT(helper_threads, 1);
    }
  }
}

}  // namespace
}  // namespace tarnove::scanner
