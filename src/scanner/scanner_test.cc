// SPDX-License-Identifier: GPL-2.0-or-later
// SCAN with the in-process engine: the built tarnove-clamav and a real
// libclamav with a signature database that each test writes.
#include "scanner/scanner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "archiver/testing/archive_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "scanner/probes.h"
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

class ScanTest : public ::testing::Test {
 protected:
  ScanTest() {
    e2e::WriteEicarDatabase(database_);
    e2e::MakeDirectories(work_);
  }

  // The environment of most tests: the test's database, and a file size
  // limit lowered to 4 KiB.
  std::map<std::string, std::string> Environment() const {
    return {{"TARNOVE_CLAMAV_DB", database_}, {"TARNOVE_SCAN_MAX_FILESIZE", "4K"}};
  }

  e2e::TempDir temp_;
  std::string database_ = temp_ / "db";
  std::string work_ = temp_ / "TARNOVE";
  std::string dos_dir_ = work_ + "\\";
};

class ScanTreeTest : public ScanTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(ScanTreeTest, ReportsEachFileFound) {
  const TreeCase& tree_case = GetParam();
  tree_case.build(work_);
  ScanRun run = RunScanWith({dos_dir_}, Environment());
  EXPECT_EQ(run.status, tree_case.status) << run.err;
  ASSERT_GE(run.lines.size(), 3u) << run.out;
  EXPECT_THAT(run.lines[0], StartsWith("Tarnove SCAN using ClamAV 1.4"));
  EXPECT_EQ(run.lines[1], "Scanning " + dos_dir_);
  EXPECT_THAT(Findings(run.lines), ElementsAreArray(ExpectedFindings(tree_case, dos_dir_)));
  EXPECT_EQ(run.lines.back(), tree_case.summary);
}

INSTANTIATE_TEST_SUITE_P(Trees, ScanTreeTest, ::testing::ValuesIn(testing_support::TreeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// PKUNZIP's record of what it could neither unpack nor keep whole: each
// entry is a finding, after the engine's; the record itself is not
// scanned. A record that is cut short, empty (a command that never
// finished it) or not a file at all still fails.
TEST_F(ScanTest, TheRecordOfWhatWasNotUnpackedIsReportedFound) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::vector<std::string> findings;  // after "Found ", before " in "
  } cases[] = {
      {"two members",
       [](const std::string& path) {
         e2e::WriteFile(path,
                        "UP.ZIP\tEVIL.COM\tcannot be written\r\n"
                        "TARNOVE\\IN.ZIP\t\tis truncated; no copy could be kept\r\n");
       },
       {"Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM",
        "Scan.Failed.NotUnpacked (EVIL.COM) in UP.ZIP",
        "Scan.Failed.NotUnpacked (is truncated; no copy could be kept) in TARNOVE\\IN.ZIP"}},
      {"empty",
       [](const std::string& path) { e2e::WriteFile(path, ""); },
       {"Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM",
        "Scan.Failed.NotUnpacked (unpacking did not finish) in " + dos_dir_ + "NOTUNP~1.LST"}},
      {"cut short",
       [](const std::string& path) { e2e::WriteFile(path, "UP.ZIP\tEVIL"); },
       {"Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM",
        "Scan.Failed.NotUnpacked (the record of what was not unpacked is cut short) in " +
            dos_dir_ + "NOTUNP~1.LST"}},
      {"a directory",
       [](const std::string& path) { e2e::MakeDirectories(path); },
       {"Test.EICAR.UNOFFICIAL in " + dos_dir_ + "EICAR.COM",
        "Scan.Failed.NotUnpacked (the record cannot be read) in " + dos_dir_ + "NOTUNP~1.LST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work_);
    e2e::MakeDirectories(work_);
    e2e::WriteFile(work_ + "/EICAR.COM", e2e::EicarTestString());
    c.make(work_ + "/NOT+UNPACKED.LST");
    ScanRun run = RunScanWith({dos_dir_}, Environment());
    EXPECT_EQ(run.status, 2) << run.err;
    std::vector<std::string> expected;
    for (const std::string& finding : c.findings) expected.push_back("Found " + finding);
    EXPECT_THAT(Findings(run.lines), ElementsAreArray(expected));
  }
}

// ClamAV reads a member of an archive only up to its file-size limit (4K
// here): a ZIP archive with a larger member fails as too large, whatever
// its name; one whose members all fit is scanned.
TEST_F(ScanTest, AnArchiveWithAMemberPastTheFileSizeLimitIsTooLarge) {
  e2e::MakeZip(work_ + "/SMALL.ZIP", {{.name = "small.txt", .content = "small"}});
  e2e::MakeZip(work_ + "/BIG.ZI_", {{.name = "small.txt", .content = "small"},
                                    {.name = "docs/big.txt", .content = std::string(5000, 'x')}});
  ScanRun run = RunScanWith({dos_dir_}, Environment());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_THAT(Findings(run.lines),
              ElementsAre("Found Scan.Failed.TooLarge (big.txt) in " + dos_dir_ + "BIG.ZI_"));
}

// The archive PKUNZIP -o left whole beside its members (GAME.ZIP.+) is
// scanned raw, findings named after the archive: of a ZIP the bytes that
// no member's data fills (a name, an extra field, the comment), since the
// members lie unpacked beside it. The engine's verdicts on its own
// unpacking of it are none of SCAN's, and a copy larger than the engine
// reads whole (4K here) goes to it in overlapping pieces, so a payload
// across a piece's end is still found.
TEST_F(ScanTest, AnArchiveCopyIsScannedRawUnderItsArchivesName) {
  const std::string payload = "TARNOVE-COPY-PAYLOAD-5E21";
  std::string hex;
  for (unsigned char c : payload) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  e2e::WriteFile(database_ + "/payload.ndb", "Test.Payload:0:*:" + hex + "\n");
  const std::string scratch = temp_ / "scratch.zip";
  auto zip = [&](const std::vector<e2e::ZipMember>& members, const std::string& comment) {
    e2e::MakeZip(scratch, members, comment);
    return e2e::ReadFile(scratch);
  };
  const std::string three = zip({{.name = "A.TXT", .content = "a"},
                                 {.name = "B.TXT", .content = "b"},
                                 {.name = "C.TXT", .content = "c"}},
                                "");
  std::string large(20000, '\0');
  uint32_t seed = 1;
  for (char& c : large) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  std::string straddling = large;
  straddling.replace(4096 - 10, payload.size(), payload);  // across the first piece's end
  auto with_extra = [&](const std::string& extra) {
    tarnove::testing_support::RawZip raw;
    tarnove::testing_support::RawZip::Entry entry =
        tarnove::testing_support::EntryFor("A.TXT", "a", false);
    entry.local_extra = extra;
    entry.offset = raw.AddMember(entry, "a");
    raw.AddCentral(entry);
    return raw.Finish();
  };
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::map<std::string, std::string> environment;
    std::vector<std::string> findings;
  } cases[] = {
      {"a payload in the comment",
       "GAME.ZIP.+",
       zip({{.name = "A.TXT", .content = "a"}}, payload),
       {},
       {"Found Test.Payload.UNOFFICIAL in GAME.ZIP"}},
      {"a payload in a local header's extra field",
       "GAME.ZIP.+",
       with_extra(std::string("\x99\x99", 2) + static_cast<char>(payload.size()) + '\0' + payload),
       {},
       {"Found Test.Payload.UNOFFICIAL in GAME.ZIP"}},
      // The member is scanned where PKUNZIP unpacked it.
      {"a payload in a stored member's data",
       "GAME.ZIP.+",
       zip({{.name = "A.TXT", .content = payload, .store = true}}, ""),
       {},
       {}},
      {"a member past the file-size limit",
       "GAME.ZIP.+",
       zip({{.name = "BIG.TXT", .content = std::string(5000, 'x')}}, ""),
       {},
       {}},
      {"more members than the engine unpacks",
       "MANY.ZIP.+",
       three,
       {{"TARNOVE_SCAN_MAX_FILES", "2"}},
       {}},
      {"the same, not a copy",
       "MANY.ZIP",
       three,
       {{"TARNOVE_SCAN_MAX_FILES", "2"}},
       {"Found Heuristics.Limits.Exceeded.MaxFiles in " + dos_dir_ + "MANY.ZIP"}},
      {"larger than the engine reads", "LARGE.EXE.+", large, {}, {}},
      {"a payload across a piece's end",
       "LARGE.EXE.+",
       straddling,
       {},
       {"Found Test.Payload.UNOFFICIAL in LARGE.EXE"}},
      {"a name no archive's copy has",
       "large.exe.+",
       straddling,
       {},
       {"Found Heuristics.Limits.Exceeded.MaxFileSize in " + dos_dir_ + "LARGEE~1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work_);
    e2e::MakeDirectories(work_);
    e2e::WriteFile(work_ + "/" + c.file, c.content);
    std::map<std::string, std::string> environment = Environment();
    environment.insert(c.environment.begin(), c.environment.end());
    ScanRun run = RunScanWith({dos_dir_}, environment);
    EXPECT_THAT(Findings(run.lines), ElementsAreArray(c.findings)) << run.err;
    EXPECT_EQ(run.status, c.findings.empty() ? 0 : 1) << run.err;
    EXPECT_EQ(run.lines.back(),
              std::string("1 file(s) scanned, ") + (c.findings.empty() ? "0" : "1") + " found");
  }
}

// An upload of many files, findings in several directories and of every
// kind (the engine's, its heuristics, SCAN's own verdicts known at once,
// PKUNZIP's record): the in-process engine scans them on several threads,
// and the report is the one-thread walk's, line for line. ClamAV's
// temporary files of each thread's scans, and the engine's own directory,
// are gone afterwards.
TEST_F(ScanTest, ManyFilesOnSeveralThreadsAreReportedInTheWalksOrder) {
  auto eicar = e2e::EicarTestString();
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/F%02d.TXT", i);
    e2e::WriteFile(work_ + name, std::string(100 + 90 * i, static_cast<char>('a' + i % 26)));
  }
  e2e::WriteFile(work_ + "/F07.COM", eicar);
  e2e::WriteFile(work_ + "/F23.COM", eicar);
  e2e::WriteFile(work_ + "/BIG.DAT", std::string(5000, 'x'));
  e2e::MakeZip(work_ + "/GAME.ZIP", {{"README.TXT", "play"}, {"TOOLS/EICAR.COM", eicar}});
  e2e::MakeZip(work_ + "/LARGE.ZIP", {{.name = "big.txt", .content = std::string(5000, 'x')}});
  testing_support::MakeEncryptedZip(work_ + "/SECRET.ZIP", "PLAN.TXT", "nothing to see here");
  e2e::WriteFile(work_ + "/NOT+UNPACKED.LST", "UP.ZIP\tEVIL.COM\tcannot be written\r\n");
  e2e::MakeDirectories(work_ + "/A/DEEP");
  e2e::MakeDirectories(work_ + "/B");
  for (int i = 0; i < 20; ++i) {
    e2e::WriteFile(work_ + "/A/G" + std::to_string(i) + ".TXT", std::string(50 * i + 6, 'g'));
    e2e::WriteFile(work_ + "/B/H" + std::to_string(i) + ".TXT", std::string(70 * i + 6, 'h'));
  }
  e2e::WriteFile(work_ + "/A/G5.EXE", eicar);
  e2e::WriteFile(work_ + "/A/DEEP/LAST.COM", eicar);
  e2e::MakeZip(work_ + "/B/INNER.ZIP", {{"X.COM", eicar}});
  const std::vector<std::string> expected{
      "Found Heuristics.Limits.Exceeded.MaxFileSize in " + dos_dir_ + "BIG.DAT",
      "Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "F07.COM",
      "Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "F23.COM",
      "Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "GAME.ZIP",
      "Found Scan.Failed.TooLarge (big.txt) in " + dos_dir_ + "LARGE.ZIP",
      "Found Heuristics.Encrypted.Zip in " + dos_dir_ + "SECRET.ZIP",
      "Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "A\\G5.EXE",
      "Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "A\\DEEP\\LAST.COM",
      "Found Test.EICAR.UNOFFICIAL in " + dos_dir_ + "B\\INNER.ZIP",
      "Found Scan.Failed.NotUnpacked (EVIL.COM) in UP.ZIP",
  };
  const std::string tmpdir = temp_ / "tmp";
  e2e::MakeDirectories(tmpdir);
  ScanRun one_thread;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(std::string("TARNOVE_SCAN_THREADS=") + threads);
    std::map<std::string, std::string> environment = Environment();
    environment["TARNOVE_SCAN_THREADS"] = threads;
    environment["TMPDIR"] = tmpdir;
    ScanRun run = RunScanWith({dos_dir_}, environment);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(Findings(run.lines), ElementsAreArray(expected));
    EXPECT_EQ(run.lines.back(), "89 file(s) scanned, 10 found");
    if (one_thread.lines.empty()) {
      one_thread = run;
    } else {
      EXPECT_EQ(run.lines, one_thread.lines);
      EXPECT_EQ(run.err, one_thread.err);
    }
    EXPECT_THAT(e2e::ListDirectory(tmpdir), IsEmpty());
  }
}

TEST_F(ScanTest, AnEmptyTreeIsNoVerdict) {
  ScanRun run = RunScanWith({dos_dir_}, Environment());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_THAT(Findings(run.lines), ElementsAre("Found Scan.Failed.NothingScanned in " + dos_dir_));
}

TEST_F(ScanTest, LimitsAreClamavsOwnUnlessSet) {
  e2e::WriteFile(work_ + "/BIG.DAT", std::string(5000, 'x'));
  ScanRun run = RunScanWith({dos_dir_}, {{"TARNOVE_CLAMAV_DB", database_}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(Findings(run.lines), IsEmpty());
}

TEST_F(ScanTest, RecursionLimitCanBeLowered) {
  std::string inner = temp_ / "INNER.ZIP";
  e2e::MakeZip(inner, {{"DEEP.TXT", "deep"}});
  e2e::MakeZip(work_ + "/OUTER.ZIP", {{"INNER.ZIP", e2e::ReadFile(inner)}});
  std::map<std::string, std::string> environment = Environment();
  environment["TARNOVE_SCAN_MAX_RECURSION"] = "1";
  ScanRun run = RunScanWith({dos_dir_}, environment);
  EXPECT_THAT(Findings(run.lines), ElementsAre("Found Heuristics.Limits.Exceeded.MaxRecursion in " +
                                               dos_dir_ + "OUTER.ZIP"));
}

// No engine: one finding line for the whole directory, the reason on the
// screen, a failing status.
struct NoEngineCase {
  const char* name;
  void (*prepare)(const std::string& database);
  std::map<std::string, std::string> extra_environment;
  const char* reason;  // part of the reason
};

const NoEngineCase kNoEngineCases[] = {
    {"no_database",
     [](const std::string& db) { std::filesystem::remove(db + "/eicar.hdb"); },
     {},
     "no signature databases in "},
    {"missing_database_directory",
     [](const std::string& db) { std::filesystem::remove_all(db); },
     {},
     "No such file or directory"},
    {"corrupt_database",
     [](const std::string& db) { e2e::WriteFile(db + "/eicar.hdb", "44d88612f:68\n"); },
     {},
     "Malformed database"},
    {"bad_limit",
     [](const std::string&) {},
     {{"TARNOVE_SCAN_MAX_FILES", "many"}},
     "TARNOVE_SCAN_MAX_FILES=many is not a number"},
    {"bad_clamd_address",
     [](const std::string&) {},
     {{"TARNOVE_CLAMD", "localhost"}},
     "TARNOVE_CLAMD=localhost is neither"},
};

void PrintTo(const NoEngineCase& c, std::ostream* out) { *out << c.name; }

class NoEngineTest : public ScanTest, public ::testing::WithParamInterface<NoEngineCase> {};

TEST_P(NoEngineTest, WritesOneFindingForTheDirectory) {
  const NoEngineCase& no_engine = GetParam();
  e2e::WriteFile(work_ + "/EICAR.COM", e2e::EicarTestString());
  no_engine.prepare(database_);
  std::map<std::string, std::string> environment = Environment();
  environment.insert(no_engine.extra_environment.begin(), no_engine.extra_environment.end());
  ScanRun run = RunScanWith({dos_dir_}, environment);
  EXPECT_EQ(run.status, 2);
  ASSERT_EQ(run.lines.size(), 1u) << run.out;
  EXPECT_THAT(run.lines[0],
              AllOf(StartsWith("Found Scan.Failed.NoEngine ("), HasSubstr(no_engine.reason),
                    ::testing::EndsWith(") in " + dos_dir_)));
  EXPECT_THAT(run.err, HasSubstr(no_engine.reason));
}

INSTANTIATE_TEST_SUITE_P(Engines, NoEngineTest, ::testing::ValuesIn(kNoEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, MissingHelperIsNoEngine) {
  ScanRun run = RunScanWith({dos_dir_}, Environment(), temp_ / "no-such-helper");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.lines, ElementsAre(AllOf(StartsWith("Found Scan.Failed.NoEngine (cannot start "),
                                           HasSubstr("No such file or directory"))));
}

TEST_F(ScanTest, MissingDirectoryIsAFinding) {
  std::string missing = temp_ / "GONE\\";
  ScanRun run = RunScanWith({missing}, Environment());
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(Findings(run.lines), ElementsAre("Found Scan.Failed.Unreadable in " + missing));
  EXPECT_THAT(run.err, HasSubstr("No such file or directory"));
}

// The helper dies in the middle of a file: that file is reported, the ones
// after it are not sent anywhere (or, scanned beside it, never answered),
// and the command ends.
TEST_F(ScanTest, EngineKilledMidScan) {
  testing_support::MakeSlowZip(work_ + "/A.ZIP", 3000);
  e2e::WriteFile(work_ + "/B.TXT", "b");
  e2e::WriteFile(work_ + "/C.COM", e2e::EicarTestString());
  e2e::MakeDirectories(work_ + "/D");
  e2e::WriteFile(work_ + "/D/E.TXT", "e");
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("TARNOVE_SCAN_THREADS=") + threads);
    ScanRun run;
    // No lowered size limit: the archive must be scanned, not flagged at once.
    std::thread scan([&] {
      run = RunScanWith({dos_dir_},
                        {{"TARNOVE_CLAMAV_DB", database_}, {"TARNOVE_SCAN_THREADS", threads}});
    });
    pid_t helper = -1;
    for (int i = 0; i < 20000 && helper < 0; ++i) {
      helper = FindChild("tarnove-clamav");
      if (helper < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    bool caught =
        helper > 0 && WaitUntilHolding(helper, work_ + "/A.ZIP", std::chrono::seconds(30));
    if (caught) ::kill(helper, SIGKILL);
    scan.join();
    ASSERT_TRUE(caught);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(Findings(run.lines),
                ElementsAre("Found Scan.Failed.Dropped in " + dos_dir_ + "A.ZIP",
                            "Found Scan.Failed.NotScanned in " + dos_dir_ + "B.TXT",
                            "Found Scan.Failed.NotScanned in " + dos_dir_ + "C.COM",
                            "Found Scan.Failed.NotScanned in " + dos_dir_ + "D\\E.TXT"));
    EXPECT_THAT(run.err, HasSubstr("killed by signal 9"));
    EXPECT_EQ(run.lines.back(), "4 file(s) scanned, 4 found");
  }
}

// A helper stuck on a file is given up on after TARNOVE_SCAN_TIMEOUT.
TEST_F(ScanTest, StuckEngineTimesOut) {
  testing_support::MakeSlowZip(work_ + "/A.ZIP", 3000);
  std::map<std::string, std::string> environment{{"TARNOVE_CLAMAV_DB", database_},
                                                 {"TARNOVE_SCAN_TIMEOUT", "1"}};
  ScanRun run;
  auto start = std::chrono::steady_clock::now();
  std::thread scan([&] { run = RunScanWith({dos_dir_}, environment); });
  pid_t helper = -1;
  for (int i = 0; i < 20000 && helper < 0; ++i) {
    helper = FindChild("tarnove-clamav");
    if (helper < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  bool caught = helper > 0 && WaitUntilHolding(helper, work_ + "/A.ZIP", std::chrono::seconds(30));
  if (caught) ::kill(helper, SIGSTOP);
  scan.join();
  ASSERT_TRUE(caught);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_THAT(Findings(run.lines),
              ElementsAre("Found Scan.Failed.Timeout in " + dos_dir_ + "A.ZIP"));
  EXPECT_EQ(FindChild("tarnove-clamav"), -1) << "the stuck helper is left running";
}

TEST_F(ScanTest, CheckFindsTheTestString) {
  // A database of one's own is as new as its newest file.
  const timespec noon_2021_06_15 = {1623758400, 0};
  const timespec times[2] = {noon_2021_06_15, noon_2021_06_15};
  ASSERT_EQ(::utimensat(AT_FDCWD, (database_ + "/eicar.hdb").c_str(), times, 0), 0);
  ScanRun run = RunScanWith({"--check"}, {{"TARNOVE_CLAMAV_DB", database_}});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.lines, ElementsAre(StartsWith("Engine: ClamAV 1.4"), "Signatures: 1",
                                     "Signature date: 2021-06-15", "Limits: ClamAV's own",
                                     "Largest archive member read whole: 104857600 bytes",
                                     "EICAR test string: found as Test.EICAR.UNOFFICIAL",
                                     "Encrypted archive: found as Heuristics.Encrypted.Zip",
                                     "Archive nested too deep: found as "
                                     "Heuristics.Limits.Exceeded.MaxRecursion"));
}

TEST_F(ScanTest, CheckFailsWhenTheTestStringIsNotFound) {
  e2e::WriteFile(database_ + "/eicar.hdb", "0123456789abcdef0123456789abcdef:68:Not.EICAR\n");
  ScanRun run = RunScanWith({"--CHECK"}, Environment());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(
      run.lines,
      ElementsAre(StartsWith("Engine: "), "Signatures: 1", StartsWith("Signature date: 20"),
                  "Limits: max-filesize=4096 (others ClamAV's own)",
                  "Largest archive member read whole: 4096 bytes", "EICAR test string: NOT found",
                  StartsWith("Encrypted archive: found as "),
                  StartsWith("Archive nested too deep: found as ")));
}

// Every level of the nested probe is a sound ZIP of one stored member:
// the CRC its header gives is that of the member (checked bit by bit
// here, apart from the table the probe is made with).
TEST(ProbesTest, EveryLevelOfTheNestedProbeHoldsItsMembersCrc) {
  auto crc32 = [](std::string_view data) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  auto get = [](std::string_view bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
  };
  std::string level = NestedZipProbe();
  int levels = 0;
  while (level.starts_with("PK\x03\x04")) {
    ASSERT_GE(level.size(), 30u);
    const uint32_t crc = get(level, 14, 4), size = get(level, 18, 4);
    const size_t start = 30 + get(level, 26, 2) + get(level, 28, 2);
    ASSERT_LE(start + size, level.size());
    const std::string member = level.substr(start, size);
    EXPECT_EQ(crc, crc32(member)) << "level " << levels;
    level = member;
    ++levels;
  }
  EXPECT_GT(levels, 100);
  EXPECT_EQ(crc32("123456789"), 0xcbf43926u);  // the check's own check
}

// The readiness check is the check's first lines: the engine, its
// signatures and the test string, found or not, with the check's status.
TEST_F(ScanTest, ReadinessIsTheCheckWithoutItsFailClosedProbes) {
  for (bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "signatures of the test string" : "none for it");
    if (!loaded) {
      e2e::WriteFile(database_ + "/eicar.hdb", "0123456789abcdef0123456789abcdef:68:Not.EICAR\n");
    }
    ScanRun check = RunScanWith({"--check"}, Environment());
    ScanRun ready = testing_support::RunScanReadinessWith(Environment());
    ASSERT_EQ(check.lines.size(), 8u) << check.out;
    EXPECT_THAT(ready.lines, ElementsAreArray(check.lines.begin(), check.lines.end() - 2));
    EXPECT_EQ(ready.status, check.status);
    EXPECT_EQ(ready.status, loaded ? 0 : 1);
  }
  std::filesystem::remove(database_ + "/eicar.hdb");
  ScanRun none = testing_support::RunScanReadinessWith(Environment());
  EXPECT_EQ(none.status, 2);
  EXPECT_THAT(none.lines, ElementsAre(StartsWith("Engine: none (no signature databases in ")));
}

TEST_F(ScanTest, CheckFailsWithoutEngine) {
  std::filesystem::remove(database_ + "/eicar.hdb");
  ScanRun run = RunScanWith({"--check"}, Environment());
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.lines, ElementsAre(StartsWith("Engine: none (no signature databases in ")));
}

// Through the built tarnove-cmd, with the command line the door sends; it
// finds tarnove-clamav beside itself.
TEST_F(ScanTest, ThroughTarnoveCmd) {
  testing_support::TreeCases()[2].build(work_);
  e2e::ProcessOptions options;
  options.cwd = temp_.path();
  options.env = {"PATH=/usr/bin:/bin", "TARNOVE_CLAMAV_DB=" + database_};
  e2e::ProcessResult result =
      e2e::RunProcess({e2e::InterpreterBinary(), "/C", "SCAN  TARNOVE\\ > SCANLIST"}, options);
  EXPECT_EQ(result.status, 1) << result.err;
  std::string report = e2e::ReadFile(temp_ / "SCANLIST");
  EXPECT_THAT(report, HasSubstr("\nFound Test.EICAR.UNOFFICIAL in TARNOVE\\SUB\\LONGIN~1.COM\r\n"));

  result = e2e::RunProcess({e2e::InterpreterBinary(), "/C", "scan --check"}, options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("EICAR test string: found as Test.EICAR.UNOFFICIAL"));
}

// Every command of tarnove-cmd starts without libclamav.
TEST_F(ScanTest, TarnoveCmdDoesNotLoadLibclamav) {
  e2e::ProcessOptions options;
  options.env = {"LD_TRACE_LOADED_OBJECTS=1"};
  e2e::ProcessResult result = e2e::RunProcess({e2e::InterpreterBinary()}, options);
  EXPECT_THAT(result.out, HasSubstr("libc.so"));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("libclamav")));
}

TEST(ScanUsageTest, WantsOneDirectory) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"A\\", "B\\"}}) {
    ScanRun run = RunScanWith(args, {});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, HasSubstr("usage: SCAN"));
  }
}

}  // namespace
}  // namespace tarnove::scanner
