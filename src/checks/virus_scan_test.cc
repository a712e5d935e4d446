// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/virus_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "checks/testing/check_fixture.h"
#include "dospath/dos_path.h"

namespace tarnove {
namespace {

using namespace testing_support;

// Runs the virus scan on a CheckRun, with callbacks and fake files playing PKUNZIP, DIR and SCAN.
// A test sets up files or a callback, calls one scan function, then compares the commands issued,
// the screen segments, the log lines and the place where NEWFILE.ZIP ended up. The fake files link
// the steps: a listing put there decides whether another nested pass follows, and a report put
// there decides the verdict. The callbacks compare whole command lines, so these strings must
// match the built ones to the character.
constexpr char kExtract[] = "PKUNZIP  -o NEWFILE.ZIP TARNOVE";
constexpr char kListWorkDir[] = "DIR TARNOVE > C:\\BBS\\ZIPFILES.001";
constexpr char kExtractNested[] = "PKUNZIP  -o TARNOVE\\*.zip TARNOVE";
constexpr char kScan[] = "SCAN  TARNOVE\\ > C:\\BBS\\SCANLIST.001";
constexpr char kHead[] = "Virus Scan -------=> ";

// PKUNZIP, DIR and SCAN played on the fake files: `archives` gives the
// members of each archive by name; SCAN finds every file named VIRUS.*.
class FakePrograms {
 public:
  // The callback keeps `this`, so the object must stay in place and live as long as commands are
  // run; a copy would leave the callback on the first object.
  FakePrograms(CheckRun& run, std::map<std::string, Lines> archives)
      : run_(run), archives_(std::move(archives)) {
    run_.program = [this](const std::string& line) { Play(line); };
  }

 private:
  // Reads the names afresh from the fake files, so what one pass unpacked is in the next listing.
  // NEWFILE.ZIP and the files in C:\BBS have another directory part and stay out.
  Lines WorkDirFiles() const {
    Lines names;
    for (const std::string& key : run_.fake.files.FileNames()) {
      DosPathParts parts = SplitDosPath(key);
      if (parts.directory == "TARNOVE") names.push_back(parts.name);
    }
    return names;
  }
  // An archive without an entry in the map unpacks to nothing. A member that is there already
  // still counts as one file, which is why SELF.ZIP bringing out SELF.ZIP ends after one pass.
  void Unpack(const std::string& archive) {
    auto it = archives_.find(archive);
    if (it == archives_.end()) return;
    for (const std::string& member : it->second) {
      run_.fake.files.AddFile("TARNOVE\\" + member, "member of " + archive);
    }
  }
  void Play(const std::string& line) {
    if (line == kExtract) {
      Unpack("NEWFILE.ZIP");
    } else if (line == kExtractNested) {
      // The names are taken once, before the loop unpacks anything, so an archive that this pass
      // brings out waits for the next: DEEP.ZIP out of INNER.ZIP is opened only by the second
      // pass.
      for (const std::string& name : WorkDirFiles()) {
        if (MatchesWildcard(name, "*.ZIP")) Unpack(name);
      }
    } else if (line == kListWorkDir) {
      std::vector<std::pair<std::string, std::string>> entries;
      for (const std::string& name : WorkDirFiles()) {
        // INNER.ZIP becomes the pair INNER and ZIP; a name without a dot gets an empty extension.
        size_t dot = name.find('.');
        entries.push_back(
            {name.substr(0, dot), dot == std::string::npos ? "" : name.substr(dot + 1)});
      }
      run_.fake.files.AddFile(kListing, DirListing(entries));
    } else if (line == kScan) {
      std::string report = "SCAN on ClamAV\r\n";
      for (const std::string& name : WorkDirFiles()) {
        // A search from position 0 backwards can match only at the start, so VIRUS.COM is found
        // and a name with VIRUS. further in is not. The line begins with Found because
        // ReadScanReport skips other lines.
        if (name.rfind("VIRUS.", 0) == 0) report += "Found Test.EICAR in TARNOVE\\" + name + "\r\n";
      }
      run_.fake.files.AddFile(kScanReport, report);
    }
  }

  CheckRun& run_;
  std::map<std::string, Lines> archives_;
};

Lines Repeat(const Lines& lines, int times) {
  Lines all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

// Checks that the passes end once a listing counts no more archives than the pass before unpacked.
// With an archive inside an archive inside, the listings count 1 (INNER), 2 (INNER and DEEP) and 2
// again, which makes two unpacking passes and three listings.
TEST(ScanForVirusesTest, NestedArchivesAreUnpackedPassByPass) {
  struct Case {
    const char* name;
    std::map<std::string, Lines> archives;
    int nested_passes;  // unpacking commands for the archives inside
    bool found;
  } cases[] = {
      {"no archive inside", {{"NEWFILE.ZIP", {"README.TXT", "VIRUS.TXT"}}}, 0, true},
      {"one archive inside",
       {{"NEWFILE.ZIP", {"README.TXT", "INNER.ZIP"}}, {"INNER.ZIP", {"VIRUS.COM"}}},
       1,
       true},
      {"a clean archive inside",
       {{"NEWFILE.ZIP", {"README.TXT", "INNER.ZIP"}}, {"INNER.ZIP", {"GAME.EXE"}}},
       1,
       false},
      {"an archive inside an archive inside",
       {{"NEWFILE.ZIP", {"INNER.ZIP"}}, {"INNER.ZIP", {"DEEP.ZIP"}}, {"DEEP.ZIP", {"VIRUS.COM"}}},
       2,
       true},
      {"an archive that holds itself",
       {{"NEWFILE.ZIP", {"SELF.ZIP"}}, {"SELF.ZIP", {"SELF.ZIP", "VIRUS.COM"}}},
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun t;
    // Leaves the archive in place when a virus is found, so the list compared below holds the
    // scan's own commands.
    t.s.settings.NoMove = true;
    FakePrograms programs(t, c.archives);
    ScanForViruses(t.s);
    Lines commands{kExtract, kListWorkDir};
    // A pass adds its unpacking and the listing that follows it; the last listing is the one that
    // ends the loop, so even a case with no pass has one.
    for (int pass = 0; pass < c.nested_passes; ++pass) {
      commands.insert(commands.end(), {kExtractNested, kListWorkDir});
    }
    commands.push_back(kScan);
    EXPECT_EQ(t.Commands(), commands);
    EXPECT_EQ(t.s.archive.ArchiveFailed, c.found);
    EXPECT_EQ(t.s.StatusBuffer.front().text, kHead);
    EXPECT_EQ(t.s.StatusBuffer[1].text, c.found ? "Virus Detected!!!" : "PASS");
    EXPECT_FALSE(t.fake.files.Exists(kScanReport));
    EXPECT_FALSE(t.fake.files.Exists(kListing));
  }
}

// Keeps the count growing so that only kMaxNestedPasses can end the loop. The first unpacking
// brings out CHAIN1, pass 1 lists one archive and brings out CHAIN2, and pass 16 lists sixteen and
// brings out CHAIN17.
TEST(ScanForVirusesTest, AChainWithoutEndStopsAfterSixteenPasses) {
  CheckRun t;
  int next = 0;
  // Every unpacking of the work directory brings out one more archive.
  t.program = [&](const std::string& line) {
    if (line == kExtract || line == kExtractNested) {
      t.fake.files.AddFile("TARNOVE\\CHAIN" + std::to_string(++next) + ".ZIP", "PK");
    } else if (line == kListWorkDir) {
      std::vector<std::pair<std::string, std::string>> entries;
      // Lists the archives brought out so far, one more than the last pass unpacked, so the early
      // break is not taken.
      for (int i = 1; i <= next; ++i) entries.push_back({"CHAIN" + std::to_string(i), "ZIP"});
      t.fake.files.AddFile(kListing, DirListing(entries));
    }
  };
  ScanForViruses(t.s);
  Lines commands{kExtract};
  // Here the listing comes first and none follows the last unpacking, because the limit ends the
  // loop instead of a listing.
  Lines pass{kListWorkDir, kExtractNested};
  for (const std::string& line : Repeat(pass, kMaxNestedPasses)) commands.push_back(line);
  commands.push_back(kScan);
  EXPECT_EQ(t.Commands(), commands);
  // The archive the last pass brought out is left for the scanner to judge whole.
  EXPECT_TRUE(t.fake.files.Exists("TARNOVE\\CHAIN17.ZIP"));
  // Reaching the limit is no failure in itself: the report still decides, and without a finding
  // the archive passes.
  EXPECT_EQ(t.Segments(), (Lines{Segment(15, kHead, 0), Segment(10, "PASS", 1)}));
}

// A file that is no archive is scanned as its copy in the work directory;
// a copy that did not arrive whole (a full disk) fails it unscanned, never
// as a scan of nothing.
TEST(ScanFileAloneTest, ACopyThatDidNotArriveFailsTheFileUnscanned) {
  struct Case {
    const char* what;
    // Empty for the copy that succeeds, which the loop also uses to tell the passing case from the
    // failing ones.
    std::function<void(CheckRun&)> after_copy;
  } cases[] = {
      {"copied whole", nullptr},
      {"no copy", [](CheckRun& t) { t.fake.files.Delete("TARNOVE\\NEWFILE.ZIP"); }},
      {"a part of it", [](CheckRun& t) { t.fake.files.AddFile("TARNOVE\\NEWFILE.ZIP", "PK"); }},
  };
  constexpr char kCopy[] = "copy NEWFILE.ZIP TARNOVE\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckRun t;
    // The fake run does the copying itself, as the case without a function shows. The function
    // then spoils the copy before ScanFileAlone compares sizes: a deleted copy has no size, and
    // one of two bytes has the wrong one.
    t.program = [&](const std::string& line) {
      if (line == kCopy && c.after_copy) c.after_copy(t);
    };
    ScanFileAlone(t.s);
    if (!c.after_copy) {
      EXPECT_EQ(t.Commands(), (Lines{kCopy, kScan}));
      EXPECT_FALSE(t.s.archive.ArchiveFailed);
      EXPECT_EQ(t.Segments(), (Lines{Segment(15, kHead, 0), Segment(10, "PASS", 1)}));
      continue;
    }
    const Lines commands = t.Commands();
    EXPECT_EQ(commands.front(), kCopy);
    // Counts the scans instead of comparing the whole list, so a command issued by the quarantine
    // does not matter.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kScan), 0);
    EXPECT_TRUE(t.s.archive.ArchiveFailed);
    // Spelled out instead of built from kVirusCheck and kCommandFailed, so a change to either text
    // fails here.
    EXPECT_EQ(t.s.archive.failure_reason, std::string("virus scan: command failed: ") + kCopy);
    EXPECT_EQ(t.Segments(), (Lines{Segment(15, kHead, 0), Segment(12, "Copy Failed!!!", 1),
                                   Segment(12, std::string("        ") + kCopy, 1),
                                   Segment(12, "File Has been moved for Sysop Examination!!", 1)}));
    EXPECT_EQ(t.LogLines(),
              (Lines{"        NEWFILE.ZIP Failed: Copy Failed!", std::string("        ") + kCopy}));
    EXPECT_TRUE(t.fake.files.Exists("C:\\HOLD\\NEWFILE.ZIP"));
  }
}

// Covers which lines count as a finding. Only the first five letters are compared, in any case,
// once the blanks around the line are gone, so FOUNDATION counts and FOUND in the middle of a line
// does not. The expected text is the trimmed line in its own case.
TEST(ReadScanReportTest, Reports) {
  struct Case {
    const char* name;
    std::optional<std::string> report;
    std::string finding;  // "" when the report holds none
  } cases[] = {
      {"no report", std::nullopt, ""},
      {"empty report", "", ""},
      {"clean report", "SCAN on ClamAV\r\nScanned 3 files, nothing found\r\n", ""},
      {"FOUND not at the start", "Files FOUND: 0\r\n", ""},
      {"a finding", "SCAN\r\nFound Test.EICAR in TARNOVE\\EICAR.COM\r\nSummary\r\n",
       "Found Test.EICAR in TARNOVE\\EICAR.COM"},
      {"lower case with blanks around, own case kept",
       "   found  Eicar-Test in tarnove\\x.com   \r\n", "found  Eicar-Test in tarnove\\x.com"},
      {"a longer first word", "FOUNDATION\tx\n", "FOUNDATION\tx"},
      {"only the first finding counts",
       "FOUND first in TARNOVE\\A.COM\r\nFOUND second in TARNOVE\\B.COM\r\n",
       "FOUND first in TARNOVE\\A.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun t;
    // Without a value no file is made at all, which differs from the empty report; both must end
    // in PASS.
    if (c.report) t.fake.files.AddFile(kScanReport, *c.report);
    ReadScanReport(t.s);
    EXPECT_FALSE(t.fake.files.Exists(kScanReport));
    if (c.finding.empty()) {
      EXPECT_FALSE(t.s.archive.ArchiveFailed);
      EXPECT_EQ(t.Segments(), Lines{Segment(10, "PASS", 1)});
      EXPECT_TRUE(t.LogLines().empty());
      EXPECT_TRUE(t.fake.files.Exists("NEWFILE.ZIP"));
      continue;
    }
    EXPECT_TRUE(t.s.archive.ArchiveFailed);
    // The list is compared whole, so a second finding shown after the first would fail the case.
    EXPECT_EQ(t.Segments(),
              (Lines{Segment(12, "Virus Detected!!!", 1), Segment(12, "        " + c.finding, 1),
                     Segment(12, "File Has been moved for Sysop Examination!!", 1)}));
    EXPECT_EQ(t.LogLines(),
              (Lines{"        NEWFILE.ZIP Virus Detected!!!", "        " + c.finding}));
    EXPECT_FALSE(t.fake.files.Exists("NEWFILE.ZIP"));
    EXPECT_TRUE(t.fake.files.Exists("C:\\HOLD\\NEWFILE.ZIP"));
  }
}

// The engine gone since the run's start (clamd stopped, its socket gone)
// says nothing of the upload: it is not tested, not quarantined, and the
// run is told to stop. A file the engine could not judge, or a limit it
// met, still fails the upload closed.
TEST(ReadScanReportTest, AScannerGoneMidRunLeavesTheUploadUntested) {
  struct Case {
    const char* finding;
    // True only when the whole name matches, up to a blank or the end of the line:
    // Scan.Failed.NoEngineX is therefore an ordinary finding and is quarantined.
    bool scanner_lost;
  } cases[] = {
      {"Found Scan.Failed.NoEngine (clamd at /run/clamav/clamd.ctl: connect: Connection refused) "
       "in TARNOVE\\",
       true},
      {"Found Scan.Failed.Unreachable (clamd at /run/clamav/clamd.ctl: connect: No such file or "
       "directory) in TARNOVE\\GAME.EXE",
       true},
      {"Found Scan.Failed.Unreadable (Permission denied) in TARNOVE\\GAME.EXE", false},
      {"Found Scan.Failed.StreamLimit (INSTREAM size limit exceeded) in TARNOVE\\BIG.DAT", false},
      {"Found Scan.Failed.TooLarge in TARNOVE\\BIG.DAT", false},
      {"Found Scan.Failed.Dropped (clamd closed the session) in TARNOVE\\GAME.EXE", false},
      {"Found Scan.Failed.NoEngineX in TARNOVE\\GAME.EXE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finding);
    CheckRun t;
    t.fake.files.AddFile(kScanReport, std::string("SCAN\r\n") + c.finding + "\r\n");
    ReadScanReport(t.s);
    EXPECT_FALSE(t.fake.files.Exists(kScanReport));
    EXPECT_TRUE(t.s.archive.ArchiveFailed);
    // Skips "Found " (five letters and a blank), matching the reason, which is cut after the fifth
    // letter and trimmed. It is the same whether the scanner was lost or not.
    EXPECT_EQ(t.s.archive.failure_reason, "virus scan: " + std::string(c.finding).substr(6));
    EXPECT_EQ(t.s.scanner_lost, c.scanner_lost);
    if (!c.scanner_lost) {
      // ReadScanReport shows no heading of its own, so the verdict is the first segment.
      EXPECT_EQ(t.s.StatusBuffer.front().text, "Virus Detected!!!");
      EXPECT_TRUE(t.fake.files.Exists("C:\\HOLD\\NEWFILE.ZIP"));
      continue;
    }
    EXPECT_EQ(t.Segments(), (Lines{Segment(12, "Not Tested: No Virus Scanner", 1),
                                   Segment(12, "        " + std::string(c.finding), 1)}));
    EXPECT_EQ(t.LogLines(), (Lines{"        NEWFILE.ZIP Not Tested: No Virus Scanner!",
                                   "        " + std::string(c.finding)}));
    // The upload stays where it was although ArchiveFailed is set, so it can be tested when there
    // is a scanner again.
    EXPECT_TRUE(t.fake.files.Exists("NEWFILE.ZIP"));
    EXPECT_FALSE(t.fake.files.Exists("C:\\HOLD\\NEWFILE.ZIP"));
  }
}

// NoMove changes only what happens to the file: the verdict and both log lines are as in a normal
// run, but the line about the move is missing, no command is issued and NEWFILE.ZIP stays.
TEST(ReadScanReportTest, NoMoveStillFailsAndLogsButLeavesTheArchive) {
  CheckRun t;
  t.s.settings.NoMove = true;
  t.fake.files.AddFile(kScanReport, "Found Test.EICAR in TARNOVE\\EICAR.COM\r\n");
  ReadScanReport(t.s);
  EXPECT_TRUE(t.s.archive.ArchiveFailed);
  EXPECT_EQ(t.Segments(),
            (Lines{Segment(12, "Virus Detected!!!", 1),
                   Segment(12, "        Found Test.EICAR in TARNOVE\\EICAR.COM", 1)}));
  EXPECT_EQ(t.LogLines().size(), 2u);
  EXPECT_TRUE(t.Commands().empty());
  EXPECT_TRUE(t.fake.files.Exists("NEWFILE.ZIP"));
}

}  // namespace
}  // namespace tarnove
