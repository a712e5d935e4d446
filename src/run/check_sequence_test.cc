// SPDX-License-Identifier: GPL-2.0-or-later
// The run driver's gates between the checks of one archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "checks/testing/check_fixture.h"
#include "run/run_driver.h"
#include "util/output_status.h"

namespace tarnove {
namespace {

using namespace testing_support;

// Runs CheckArchive on one upload against scripted programs and compares four things: the commands
// issued, the segments shown, the log lines and the files left behind. A script ties an exact
// command line to the report it writes or the files it changes. SequenceRun and OtherKindRun
// script an archive that passes, and a test then alters one step to see which later steps are
// dropped. Since commands are compared in order as whole lists, a step that is missing, added or
// moved fails the test.
constexpr char kTest[] = "PKUNZIP -t NEWFILE.ZIP > C:\\BBS\\TARNOVE.001";
// The two spaces belong to the command line. Lines are compared as whole strings, so a change in
// spacing breaks both the script and the expected list.
constexpr char kExtract[] = "PKUNZIP  -o NEWFILE.ZIP TARNOVE";
constexpr char kListWorkDir[] = "DIR TARNOVE > C:\\BBS\\ZIPFILES.001";
constexpr char kScan[] = "SCAN  TARNOVE\\ > C:\\BBS\\SCANLIST.001";
constexpr char kDeleteAd[] = "PKZIP -d NEWFILE.ZIP AD.TXT";
constexpr char kDates[] = "PKUNZIP -v NEWFILE.ZIP > C:\\BBS\\DATETEST.001";
constexpr char kComment[] = "PKZIP -z NEWFILE.ZIP < C:\\BBS\\COMMENT.TXT";
// The temporary name comes from the fake process number: 4242 is 1092 in hexadecimal, filled up to
// six digits.
constexpr char kCopy[] = "copy NEWFILE.ZIP C:\\HOLD\\TQ001092.TMP";
constexpr char kMoved[] = "File Has been moved for Sysop Examination!!";

// An archive of two members, one of them an advertisement, that passes every check. Tests change
// it after construction, by giving a command line another report or by altering a setting, before
// they call CheckArchive.
struct SequenceRun : CheckRun {
  // Takes the error of files the test itself opens in the middle of a run.
  int error = 0;
  SequenceRun() {
    s.archive.CurrentArchive.clear();
    s.settings.AdCount = 1;
    // The list counts from 1: with an AdCount of 1, the one entry in use is AD.TXT at index 1.
    s.settings.AdList = {"", "AD.TXT"};
    s.settings.CommentFile = "C:\\BBS\\COMMENT.TXT";
    Output(kTest, kTestReport, "Testing: README.TXT   OK\r\nTesting: AD.TXT       OK\r\n");
    // The unpacked members, which the clean-up must remove.
    Act(kExtract, [this](int) {
      fake.files.AddFile("TARNOVE\\README.TXT", "read me");
      fake.files.AddFile("TARNOVE\\AD.TXT", "call our board");
    });
    // The listing and the scan report below agree with the two members unpacked above; keep all
    // three in step when changing the members.
    Output(kListWorkDir, kListing, DirListing({{"README", "TXT"}, {"AD", "TXT"}}));
    Output(kScan, kScanReport, "SCAN on ClamAV\r\n2 files scanned\r\n");
    // The archiver writes the archive without the ad into a new file.
    Act(kDeleteAd, [this](int) { fake.files.AddFile("NEWFILE.ZIP", "PK without the ad"); });
    // The year 21 has to be read as 2021 to pass a limit of 1992. The advertisement isn't listed,
    // since it has been deleted by then.
    Output(kDates, kDateList,
           "   1204  DeflatN    612  49%  06-15-21  18:27  e4bb0774 ---  readme.txt\r\n");
  }
};

TEST(CheckSequenceTest, APassingArchiveGoesThroughEveryCheck) {
  SequenceRun t;
  CheckArchive(t.s, "NEWFILE.ZIP");
  // The order matters: the scan needs the unpacked members, and the advertisement is out before
  // the dates are listed. The comment comes last, so only an archive that passed gets one.
  EXPECT_EQ(t.Commands(),
            (Lines{kTest, kExtract, kListWorkDir, kScan, kDeleteAd, kDates, kComment}));
  EXPECT_EQ(t.Segments(),
            (Lines{Segment(15, " ", 1), Segment(15, "Checking File ----=> NEWFILE.ZIP", 1),
                   Segment(15, "Checking CRC -----=> ", 0), Segment(10, "PASS", 1),
                   Segment(15, "Virus Scan -------=> ", 0), Segment(10, "PASS", 1),
                   Segment(15, "Remove BBS Ads ---=> ", 0), Segment(10, "DONE", 1),
                   Segment(15, "Date Check (", 0), Segment(14, "1992", 0), Segment(15, ")-=> ", 0),
                   Segment(10, "PASS", 1), Segment(15, "Remove Comments --=> ", 0),
                   Segment(10, "DONE", 1)}));
  // Passed checks leave no trace in the log; only the change made to the archive does.
  EXPECT_EQ(t.LogLines(), Lines{"        AD.TXT Removed From NEWFILE.ZIP"});
  EXPECT_FALSE(t.s.archive.ArchiveFailed);
  EXPECT_TRUE(t.fake.files.Exists("NEWFILE.ZIP"));
  // Cleaned up after: nothing is left of the archive's temporary files.
  for (const char* path : {kTestReport, kMemberList, kScanReport, kDateList, kListing,
                           "TARNOVE\\README.TXT", "TARNOVE\\AD.TXT"}) {
    EXPECT_FALSE(t.fake.files.Exists(path)) << path;
  }
}

TEST(CheckSequenceTest, AnArchiveFailingTheCrcTestGetsNoFurtherCheck) {
  SequenceRun t;
  // README.TXT is reported as OK first, but the warning that follows is enough to fail the
  // archive.
  t.Output(kTest, kTestReport,
           "Testing: README.TXT   OK\r\nPKUNZIP: Warning! README.TXT bad CRC\r\n");
  CheckArchive(t.s, "NEWFILE.ZIP");
  // Unpacking, scan and the rest are dropped at once, and the only command left is the copy into
  // the holding directory.
  EXPECT_EQ(t.Commands(), (Lines{kTest, kCopy}));
  EXPECT_EQ(t.Segments(),
            (Lines{Segment(15, " ", 1), Segment(15, "Checking File ----=> NEWFILE.ZIP", 1),
                   Segment(15, "Checking CRC -----=> ", 0), Segment(12, "FAIL", 1),
                   Segment(12, kMoved, 1)}));
  EXPECT_EQ(t.LogLines(), Lines{"        NEWFILE.ZIP Failed CRC Check!"});
  EXPECT_FALSE(t.s.archive.ArchiveFailed);  // cleared for the next archive
  // Unlike ArchiveFailed this flag outlives the call, so the verdict can still be read afterwards.
  EXPECT_TRUE(t.s.archive.IntegrityFailed);
  EXPECT_FALSE(t.fake.files.Exists(kMemberList));
  // The upload is moved by a copy followed by the removal of the original, hence no file here
  // although only a copy command was run.
  EXPECT_FALSE(t.fake.files.Exists("NEWFILE.ZIP"));
  // The clean-up has nothing to do: nothing was unpacked.
  for (const std::string& operation : t.fake.files.operations()) {
    EXPECT_EQ(operation.find("delete-matching"), std::string::npos) << operation;
  }
}

TEST(CheckSequenceTest, AnArchiveFailingTheScanSkipsTheLaterChecksButIsCleanedUpAfter) {
  SequenceRun t;
  t.Output(kScan, kScanReport, "Found Test.EICAR in TARNOVE\\README.TXT\r\n");
  CheckArchive(t.s, "NEWFILE.ZIP");
  // Neither the deletion of the advertisement nor the date listing follows the scan: an archive
  // about to be held isn't rewritten first.
  EXPECT_EQ(t.Commands(), (Lines{kTest, kExtract, kListWorkDir, kScan, kCopy}));
  EXPECT_EQ(t.Segments(),
            (Lines{Segment(15, " ", 1), Segment(15, "Checking File ----=> NEWFILE.ZIP", 1),
                   Segment(15, "Checking CRC -----=> ", 0), Segment(10, "PASS", 1),
                   Segment(15, "Virus Scan -------=> ", 0), Segment(12, "Virus Detected!!!", 1),
                   Segment(12, "        Found Test.EICAR in TARNOVE\\README.TXT", 1),
                   Segment(12, kMoved, 1)}));
  EXPECT_EQ(t.LogLines(), (Lines{"        NEWFILE.ZIP Virus Detected!!!",
                                 "        Found Test.EICAR in TARNOVE\\README.TXT"}));
  EXPECT_FALSE(t.s.archive.ArchiveFailed);
  EXPECT_FALSE(t.fake.files.Exists(kMemberList));
  // This failure comes after unpacking, so the members are in the work directory and have to go
  // although the archive failed.
  EXPECT_FALSE(t.fake.files.Exists("TARNOVE\\README.TXT"));
  EXPECT_FALSE(t.fake.files.Exists("TARNOVE\\AD.TXT"));
}

TEST(CheckSequenceTest, AnArchiveFailingTheDateCheckGetsNoComment) {
  SequenceRun t;
  // With NoMove the failed archive stays where it is: the expected commands hold no copy, and the
  // upload still exists at the end.
  t.s.settings.NoMove = true;
  // The year 90 is read as 1990, two years short of the 1992 limit.
  t.Output(kDates, kDateList,
           "   1204  DeflatN    612  49%  06-15-90  18:27  e4bb0774 ---  readme.txt\r\n");
  CheckArchive(t.s, "NEWFILE.ZIP");
  EXPECT_EQ(t.Commands(), (Lines{kTest, kExtract, kListWorkDir, kScan, kDeleteAd, kDates}));
  // The advertisement is gone despite the failure, because its removal comes before the date
  // check.
  EXPECT_EQ(t.LogLines(), (Lines{"        AD.TXT Removed From NEWFILE.ZIP",
                                 "        NEWFILE.ZIP Failed DATE check!"}));
  // The date message is the last thing shown, so no word of a move follows it.
  EXPECT_EQ(t.Segments().back(), Segment(14, " Or Newer", 1));
  EXPECT_TRUE(t.fake.files.Exists("NEWFILE.ZIP"));
  EXPECT_FALSE(t.fake.files.Exists(kMemberList));
}

// An archive of another kind: the same checks through UNPACK, its
// advertisements and comment left as they are.
struct OtherKindRun : CheckRun {
  // These names hide the file's own kTest, kExtract and kDates inside this struct. A test outside
  // it has to write OtherKindRun:: to get the UNPACK lines, or it silently gets the PKUNZIP ones.
  static constexpr char kTest[] = "UNPACK -t FILES.ARJ > C:\\BBS\\TARNOVE.001";
  static constexpr char kExtract[] = "UNPACK  -o FILES.ARJ TARNOVE";
  static constexpr char kDates[] = "UNPACK -v FILES.ARJ > C:\\BBS\\DATETEST.001";
  OtherKindRun() {
    s.settings.AdCount = 1;
    s.settings.AdList = {"", "AD.TXT"};
    s.settings.CommentFile = "C:\\BBS\\COMMENT.TXT";
    // The route is given per file name and decides which program handles the upload; the tests set
    // it by hand.
    s.upload_routes["FILES.ARJ"] = UploadRoute::kArchive;
    fake.files.AddFile("FILES.ARJ", "ARJ bytes");
    // Lists AD.TXT, which the settings name as an advertisement, so that its removal is skipped
    // because of the archive's kind and not for want of something to remove.
    Output(kTest, kTestReport, "Testing: README.TXT   OK\r\nTesting: AD.TXT       OK\r\n");
    Act(kExtract, [this](int) { fake.files.AddFile("TARNOVE\\README.TXT", "read me"); });
    Output(kListWorkDir, kListing, DirListing({{"README", "TXT"}}));
    Output(kScan, kScanReport, "SCAN on ClamAV\r\n1 file scanned\r\n");
    Output(kDates, kDateList,
           "   1204  ARJ 1      612  49%  06-15-21  18:27  e4bb0774 ---  readme.txt\r\n");
  }
};

TEST(CheckSequenceTest, AnArchiveOfAnotherKindIsTestedScannedAndDatedThroughUnpack) {
  OtherKindRun t;
  CheckArchive(t.s, "FILES.ARJ");
  // An advertisement and a comment file are both set, yet no command for either appears; the rows
  // shown say "ZIP only" in their place.
  EXPECT_EQ(t.Commands(), (Lines{OtherKindRun::kTest, OtherKindRun::kExtract, kListWorkDir, kScan,
                                 OtherKindRun::kDates}));
  EXPECT_EQ(t.Segments(),
            (Lines{Segment(15, " ", 1), Segment(15, "Checking File ----=> FILES.ARJ", 1),
                   Segment(15, "Checking CRC -----=> ", 0), Segment(10, "PASS", 1),
                   Segment(15, "Virus Scan -------=> ", 0), Segment(10, "PASS", 1),
                   Segment(15, "Remove BBS Ads ---=> ", 0), Segment(14, "ZIP only", 1),
                   Segment(15, "Date Check (", 0), Segment(14, "1992", 0), Segment(15, ")-=> ", 0),
                   Segment(10, "PASS", 1), Segment(15, "Remove Comments --=> ", 0),
                   Segment(14, "ZIP only", 1)}));
  // Nothing was taken out of the archive and nothing failed, so the log stays empty.
  EXPECT_EQ(t.LogLines(), Lines{});
  EXPECT_TRUE(t.fake.files.Exists("FILES.ARJ"));
  for (const char* path :
       {kTestReport, kMemberList, kScanReport, kDateList, "TARNOVE\\README.TXT"}) {
    EXPECT_FALSE(t.fake.files.Exists(path)) << path;
  }
}

TEST(CheckSequenceTest, UnpacksWarningsFailAnArchiveOfAnotherKindOnly) {
  // Both routes get the same report text, so a different outcome can only come from the route.
  for (UploadRoute route : {UploadRoute::kArchive, UploadRoute::kZip}) {
    OtherKindRun t;
    t.s.upload_routes["FILES.ARJ"] = route;
    // The route changes the program in the command line, and the report has to be tied to the line
    // that will really be run.
    const std::string test = route == UploadRoute::kZip
                                 ? "PKUNZIP -t FILES.ARJ > C:\\BBS\\TARNOVE.001"
                                 : OtherKindRun::kTest;
    t.Output(test, kTestReport,
             "Testing: README.TXT   FAILED\r\n"
             "UNPACK: Warning! README.TXT is encrypted (ARJ)\r\n");
    t.s.settings.verdict_only = true;
    CheckArchive(t.s, "FILES.ARJ");
    // UNPACK's warning decides the integrity test only where UNPACK is the program for the route;
    // on the ZIP route the same words are no failure.
    EXPECT_EQ(t.s.archive.IntegrityFailed, route == UploadRoute::kArchive);
    if (route == UploadRoute::kArchive) {
      // The reason keeps what follows "UNPACK: Warning! " in the report and puts the name of the
      // check before it.
      EXPECT_EQ(t.s.archive.failure_reason, "integrity test: README.TXT is encrypted (ARJ)");
      EXPECT_EQ(t.LogLines(), Lines{"        FILES.ARJ Failed CRC Check!"});
    }
  }
}

TEST(CheckSequenceTest, APlainFileIsScannedAsItIs) {
  CheckRun t;
  t.s.upload_routes["EICAR.COM"] = UploadRoute::kPlainFile;
  t.fake.files.AddFile("EICAR.COM", "virus");
  t.Output(kScan, kScanReport, "Found Test.EICAR in TARNOVE\\EICAR.COM\r\n");
  CheckArchive(t.s, "EICAR.COM");
  // A copy into the work directory takes the place of unpacking, so the scan command is the same
  // as for an archive. There is no integrity test, date listing or comment, as these need an
  // archive.
  EXPECT_EQ(t.Commands(),
            (Lines{"copy EICAR.COM TARNOVE\\", kScan, "copy EICAR.COM C:\\HOLD\\TQ001092.TMP"}));
  EXPECT_EQ(t.Segments(),
            (Lines{Segment(15, " ", 1), Segment(15, "Checking File ----=> EICAR.COM", 1),
                   Segment(15, "Virus Scan -------=> ", 0), Segment(12, "Virus Detected!!!", 1),
                   Segment(12, "        Found Test.EICAR in TARNOVE\\EICAR.COM", 1),
                   Segment(12, kMoved, 1)}));
  EXPECT_EQ(t.LogLines(), (Lines{"        EICAR.COM Virus Detected!!!",
                                 "        Found Test.EICAR in TARNOVE\\EICAR.COM"}));
  // Both the upload and its copy in the work directory must be gone, leaving the virus only where
  // it is held.
  EXPECT_FALSE(t.fake.files.Exists("EICAR.COM"));
  EXPECT_FALSE(t.fake.files.Exists("TARNOVE\\EICAR.COM"));
  EXPECT_FALSE(t.s.archive.ArchiveFailed);
}

// The archive's rewrites (advertisements out, the comment in) give it a new
// file each: the run follows it there. A file that took its place from
// outside, or one gone, is left alone with a word to the sysop.
TEST(CheckSequenceTest, TheChecksFollowTheUploadAndNoOtherFile) {
  constexpr char kChanged[] = "File changed meanwhile, left alone!";
  const Lines kLeftAlone = {"        NEWFILE.ZIP changed or went away meanwhile, left alone!"};
  struct Case {
    const char* what;
    // Changes the run before CheckArchive starts, either at once or through a function called when
    // a given command runs.
    std::function<void(SequenceRun&)> set_up;
    Lines commands;
    // Whether the run must end with the message that the file was left alone.
    bool warned;
  } cases[] = {
      {"rewritten by its own steps",
       [](SequenceRun& t) {
         // AddFile gives the archive a new inode at each of the two rewriting steps. The run has
         // to accept these as its own, or it would warn about its own work.
         for (const char* step : {kDeleteAd, kComment}) {
           t.Act(step, [&t](int) { t.fake.files.AddFile("NEWFILE.ZIP", "PK rewritten"); });
         }
       },
       {kTest, kExtract, kListWorkDir, kScan, kDeleteAd, kDates, kComment},
       false},
      {"gone before its checks",
       [](SequenceRun& t) { t.fake.files.Delete("NEWFILE.ZIP"); },
       {},
       true},
      {"replaced during the scan",
       [](SequenceRun& t) {
         // The same kind of replacement as above, but during a step that has no business writing
         // the archive. The run must stop without even a copy, as the file there now is not the
         // one it checked.
         t.program = [&t](const std::string& line) {
           if (line == kScan) t.fake.files.AddFile("NEWFILE.ZIP", "PK another upload");
         };
       },
       {kTest, kExtract, kListWorkDir, kScan},
       true},
      {"grown in place before its comment",
       [](SequenceRun& t) {
         // Opening for append is enough of a change: inode and size stay as they were and only the
         // modification time moves, so the time has to be part of the comparison.
         t.program = [&t](const std::string& line) {
           if (line == kDates)
             t.fake.files.OpenForWriting("NEWFILE.ZIP", WriteMode::kAppend, &t.error);
         };
       },
       {kTest, kExtract, kListWorkDir, kScan, kDeleteAd, kDates},
       true},
      {"grown in place during its last step",
       [](SequenceRun& t) {
         // Without a comment file the date listing is the last command. The change then has no
         // later step to stop, and must be noticed by a look at the file after the checks.
         t.s.settings.CommentFile.clear();
         t.program = [&t](const std::string& line) {
           if (line == kDates)
             t.fake.files.OpenForWriting("NEWFILE.ZIP", WriteMode::kAppend, &t.error);
         };
       },
       {kTest, kExtract, kListWorkDir, kScan, kDeleteAd, kDates},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceRun t;
    c.set_up(t);
    CheckArchive(t.s, "NEWFILE.ZIP");
    EXPECT_EQ(t.Commands(), c.commands);
    const Lines segments = t.Segments();
    // Checks both ways at once: the message must be there when warned is set and must be absent
    // when it isn't.
    EXPECT_EQ(segments.back() == Segment(12, kChanged, 1), c.warned) << segments.back();
    if (c.warned) {
      EXPECT_EQ(t.LogLines().back(), kLeftAlone[0]);
    } else {
      EXPECT_EQ(t.LogLines(), Lines{"        AD.TXT Removed From NEWFILE.ZIP"});
    }
    // The upload (unless gone) and the log, nothing else: no copy of it.
    EXPECT_EQ(t.fake.files.Exists("NEWFILE.ZIP"), c.commands.size() > 0);
    // Two files are the upload and the log, one is the log alone. A copy in the holding directory
    // or a leftover report would raise the count.
    EXPECT_EQ(t.fake.files.FileNames().size(), c.commands.size() > 0 ? 2u : 1u);
  }
}

// A disk without room: a report the command could not write whole (its
// exit status says so), a file of the door's own it could not write, or a
// work directory without room once the archive has failed. The archive
// in hand fails closed and the run is out of room; nothing passes.
TEST(CheckSequenceTest, NoRoomFailsTheArchiveAndStopsTheRun) {
  struct Case {
    const char* what;
    std::function<void(SequenceRun&)> set_up;
    Lines commands;
    // Only the end of what is shown is compared, as the rows before it are the ordinary ones.
    Lines last_segments;
  } cases[] = {
      {"the scan's report",
       [](SequenceRun& t) {
         // The scan's report is still the passing one; the exit status alone must fail the
         // archive, since a report cut short could lack the line that names a virus.
         t.fake.programs.exit_status = [](const std::string& line) {
           return line == kScan ? kOutputNotWrittenStatus : 0;
         };
       },
       {kTest, kExtract, kListWorkDir, kScan, kCopy},
       {Segment(12, "Report Not Written!!!", 1), Segment(12, std::string("        ") + kScan, 1),
        Segment(12, kMoved, 1)}},
      {"an output that is no report",
       [](SequenceRun& t) {
         // The unpacking command sends no output to a report file, so the same status on it loses
         // nothing the checks read and the archive goes on to pass.
         t.fake.programs.exit_status = [](const std::string& line) {
           return line == kExtract ? kOutputNotWrittenStatus : 0;
         };
       },
       {kTest, kExtract, kListWorkDir, kScan, kDeleteAd, kDates, kComment},
       {Segment(15, "Remove Comments --=> ", 0), Segment(10, "DONE", 1)}},
      {"the member list",
       [](SequenceRun& t) { t.fake.files.FailWritesOn(kMemberList, ENOSPC); },
       {kTest, kCopy},
       {Segment(12, "Report Not Written!!!", 1),
        Segment(12, std::string("        ") + kMemberList, 1), Segment(12, kMoved, 1)}},
      {"the log too",
       [](SequenceRun& t) {
         // EFBIG counts as lack of room just as ENOSPC does in the case before. With the log
         // failing as well, the outcome must still be the same: the archive is held and the run
         // stops.
         t.fake.files.FailWritesOn(kMemberList, EFBIG);
         t.fake.files.FailWritesOn(kLog, ENOSPC);
       },
       {kTest, kCopy},
       {Segment(12, "Report Not Written!!!", 1),
        Segment(12, std::string("        ") + kMemberList, 1), Segment(12, kMoved, 1)}},
      {"the work directory, after a failure",
       [](SequenceRun& t) {
         t.Output(kScan, kScanReport,
                  "Found Scan.Failed.NotUnpacked (README.TXT) in NEWFILE.ZIP\r\n");
         // Hits only calls that name the directory itself. Files in it have keys of their own, so
         // the scripted unpacking still works.
         t.fake.files.FailOn("TARNOVE", ENOSPC);
       },
       {kTest, kExtract, kListWorkDir, kScan, kCopy},
       {Segment(12, "        Found Scan.Failed.NotUnpacked (README.TXT) in NEWFILE.ZIP", 1),
        Segment(12, kMoved, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceRun t;
    c.set_up(t);
    CheckArchive(t.s, "NEWFILE.ZIP");
    EXPECT_EQ(t.Commands(), c.commands);
    const Lines segments = t.Segments();
    // Keeps the iterator below from going before the beginning when fewer segments were shown than
    // expected; the comparison then fails in the ordinary way.
    const size_t tail = std::min(segments.size(), c.last_segments.size());
    EXPECT_EQ(Lines(segments.end() - tail, segments.end()), c.last_segments);
    // A case expects a pass when its last segment is the "DONE" of the comment step. Otherwise the
    // run must be marked as out of room and the upload must have left its place.
    const bool passed = c.last_segments.back() == Segment(10, "DONE", 1);
    EXPECT_EQ(t.s.out_of_room, !passed);
    EXPECT_EQ(t.fake.files.Exists("NEWFILE.ZIP"), passed);
  }
}

}  // namespace
}  // namespace tarnove
