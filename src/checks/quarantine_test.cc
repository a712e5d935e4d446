// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/quarantine.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "checks/quarantine_record.h"
#include "platform/testing/fake_platform.h"

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

constexpr char kArchive[] = "GAME.ZIP";
constexpr char kCopy[] = "C:\\HOLD\\GAME.ZIP";
// The copy is written to a name of the run's own, then put in place.
constexpr char kTemporary[] = "C:\\HOLD\\TQ001092.TMP";
constexpr char kCopyCommand[] = "copy GAME.ZIP C:\\HOLD\\TQ001092.TMP";

// The interpreter's COPY: the target of the command line gets the bytes.
void CopyAsCommanded(FakeFileSystem& files, const std::string& line) {
  size_t blank = line.find(' ', 5);
  files.AddFile(line.substr(blank + 1), files.Content(line.substr(5, blank - 5)));
}
constexpr char kLog[] = "C:\\BBS\\CALLERS.TMP";

class QuarantineTest : public testing::Test {
 protected:
  QuarantineTest() {
    s_.archive.CurrentArchive = kArchive;
    s_.settings.QuarantineDir = "C:\\HOLD\\";
    s_.settings.ActivityLogPath = kLog;
    s_.archive.ArchiveFailed = true;
    fake_.files.AddFile(kArchive, "PK archive bytes");
  }

  FakePlatform fake_;
  RunState s_{fake_.platform};
};

TEST_F(QuarantineTest, CopiesShowsTheMoveAndDeletesTheUpload) {
  fake_.programs.on_command = [&](const std::string& line) { CopyAsCommanded(fake_.files, line); };
  QuarantineArchive(s_, kVirusCheck, {});
  EXPECT_EQ(fake_.programs.CommandLines(), Lines{kCopyCommand});
  EXPECT_FALSE(fake_.files.Exists(kTemporary));
  EXPECT_TRUE(s_.quarantine_temp.empty());
  ASSERT_EQ(s_.StatusBuffer.size(), 1u);
  EXPECT_EQ(s_.StatusBuffer[0].text, "File Has been moved for Sysop Examination!!");
  EXPECT_EQ(s_.StatusBuffer[0].colour, 12);
  EXPECT_EQ(s_.StatusBuffer[0].line_end, 1);
  EXPECT_FALSE(fake_.files.Exists(kArchive));
  EXPECT_EQ(fake_.files.Content(kCopy), "PK archive bytes");
  EXPECT_FALSE(fake_.files.Exists(kLog));
  EXPECT_TRUE(s_.archive.ArchiveFailed);
}

TEST_F(QuarantineTest, EarlierQuarantinedFilesOfTheNameAreNeverReplaced) {
  struct Case {
    const char* archive;
    Lines already_held;
    const char* target;
  } cases[] = {
      {"GAME.ZIP", {"GAME.ZIP"}, "GAME~1.ZIP"},
      {"GAME.ZIP", {"GAME.ZIP", "GAME~1.ZIP", "GAME~2.ZIP"}, "GAME~3.ZIP"},
      {"LONGNAME.ZIP", {"LONGNAME.ZIP"}, "LONGNA~1.ZIP"},
      {"A.ZIP", {"A.ZIP"}, "A~1.ZIP"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    RunState s(fake.platform);
    s.archive.CurrentArchive = c.archive;
    s.settings.QuarantineDir = "C:\\HOLD\\";
    s.settings.ActivityLogPath = kLog;
    fake.files.AddFile(c.archive, "PK archive bytes");
    for (const std::string& held : c.already_held) {
      fake.files.AddFile("C:\\HOLD\\" + held, "an earlier caller's upload");
    }
    fake.programs.on_command = [&](const std::string& line) { CopyAsCommanded(fake.files, line); };
    QuarantineArchive(s, kVirusCheck, {});
    EXPECT_EQ(fake.programs.CommandLines(),
              Lines{std::string("copy ") + c.archive + " C:\\HOLD\\TQ001092.TMP"})
        << c.archive;
    EXPECT_EQ(fake.files.FileNames().size(), c.already_held.size() + 2) << c.archive;  // + record
    for (const std::string& held : c.already_held) {
      EXPECT_EQ(fake.files.Content("C:\\HOLD\\" + held), "an earlier caller's upload") << held;
    }
    EXPECT_EQ(fake.files.Content(std::string("C:\\HOLD\\") + c.target), "PK archive bytes");
    EXPECT_FALSE(fake.files.Exists(c.archive)) << c.archive;
    EXPECT_EQ(s.StatusBuffer.at(0).text, "File Has been moved for Sysop Examination!!");
  }
}

// Each failure keeps a copy of its own, even of bytes the quarantine
// already holds: each has its own record of who sent it and why.
TEST_F(QuarantineTest, TheSameFailedFileAgainGetsACopyOfItsOwn) {
  fake_.files.AddFile(kCopy, "PK archive bytes");
  fake_.programs.on_command = [&](const std::string& line) { CopyAsCommanded(fake_.files, line); };
  QuarantineArchive(s_, kVirusCheck, {});
  EXPECT_FALSE(fake_.files.Exists(kArchive));
  EXPECT_EQ(fake_.files.FileNames(),
            (Lines{"C:\\HOLD\\GAME.ZIP", "C:\\HOLD\\GAME~1.ZIP", "C:\\HOLD\\GAME~1.ZIP.TXT"}));
  EXPECT_EQ(fake_.files.Content("C:\\HOLD\\GAME~1.ZIP"), "PK archive bytes");
}

// Another run may take a name between the look and the claim: the claim
// itself refuses a taken name, and the next one is tried.
TEST_F(QuarantineTest, ANameTakenAtTheMomentOfTheClaimGivesWayToTheNext) {
  fake_.files.FailOn(kCopy, EEXIST);  // what renaming onto it meets
  fake_.programs.on_command = [&](const std::string& line) { CopyAsCommanded(fake_.files, line); };
  QuarantineArchive(s_, kVirusCheck, {});
  EXPECT_FALSE(fake_.files.Exists(kArchive));
  EXPECT_EQ(fake_.files.Content("C:\\HOLD\\GAME~1.ZIP"), "PK archive bytes");
  EXPECT_EQ(s_.StatusBuffer.at(0).text, "File Has been moved for Sysop Examination!!");
}

// The temporary name is claimed before the copy, so two runs never write
// one; a name left by a killed run is passed over, never written into.
TEST_F(QuarantineTest, TheCopyGoesToAFreshTemporaryName) {
  fake_.files.AddFile(kTemporary, "left by a killed run");
  fake_.programs.on_command = [&](const std::string& line) { CopyAsCommanded(fake_.files, line); };
  QuarantineArchive(s_, kVirusCheck, {});
  ASSERT_EQ(fake_.programs.CommandLines().size(), 1u);
  EXPECT_NE(fake_.programs.CommandLines()[0], kCopyCommand);
  EXPECT_EQ(fake_.files.Content(kTemporary), "left by a killed run");
  EXPECT_EQ(fake_.files.Content(kCopy), "PK archive bytes");
  EXPECT_EQ(fake_.files.FileNames(),
            (Lines{"C:\\HOLD\\GAME.ZIP", "C:\\HOLD\\GAME.ZIP.TXT", kTemporary}));
}

// No name can be claimed (the directory refuses the rename): the copy is
// deleted again and the upload stays.
TEST_F(QuarantineTest, AClaimThatFailsLeavesTheUploadAndNoCopy) {
  fake_.files.FailOn(kCopy, EACCES);
  fake_.programs.on_command = [&](const std::string& line) { CopyAsCommanded(fake_.files, line); };
  QuarantineArchive(s_, kVirusCheck, {});
  EXPECT_EQ(fake_.files.FileNames(), (Lines{kLog, kArchive}));
  EXPECT_EQ(s_.StatusBuffer.at(0).text, "Quarantine failed, file left in place!");
}

// A stop asked for during the copy ends the run once the copy is done,
// before it is put in place: the upload stays, and the copy is named for
// the clean-up to delete.
TEST_F(QuarantineTest, AStopDuringTheCopyLeavesTheUploadAndNamesTheCopyForTheCleanUp) {
  fake_.programs.on_command = [&](const std::string& line) {
    CopyAsCommanded(fake_.files, line);
    fake_.process.stop_requested = true;
  };
  std::string left_to_clean;
  s_.stop_run = [&](RunState& s) {
    left_to_clean = s.quarantine_temp;
    throw ExitCalled{1};
  };
  EXPECT_THROW(QuarantineArchive(s_, kVirusCheck, {}), ExitCalled);
  EXPECT_EQ(left_to_clean, kTemporary);
  EXPECT_EQ(fake_.files.Content(kArchive), "PK archive bytes");
  EXPECT_FALSE(fake_.files.Exists(kCopy));
}

TEST_F(QuarantineTest, EmptyQuarantineLineCopiesToTheRoot) {
  s_.settings.QuarantineDir = "\\";
  QuarantineArchive(s_, kVirusCheck, {});
  EXPECT_EQ(fake_.programs.CommandLines(), Lines{"copy GAME.ZIP \\TQ001092.TMP"});
}

TEST_F(QuarantineTest, UploadStaysUnlessItsCopyArrivedWhole) {
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> copy;
  } cases[] = {
      {"no copy (missing directory, full disk)", [](FakeFileSystem&) {}},
      {"a short copy", [](FakeFileSystem& files) { files.AddFile(kCopy, "PK archive"); }},
      {"an older file of the name, left alone by a failed copy",
       [](FakeFileSystem& files) { files.AddFile(kCopy, "something else entirely"); }},
      {"an older file of the same size",
       [](FakeFileSystem& files) { files.AddFile(kCopy, "PK ARCHIVE BYTES"); }},
      // The quarantine directory is the upload directory itself.
      {"the upload itself", [](FakeFileSystem& files) { files.Link(kArchive, kCopy); }},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    RunState s(fake.platform);
    s.archive.CurrentArchive = kArchive;
    s.settings.QuarantineDir = "C:\\HOLD\\";
    s.settings.ActivityLogPath = kLog;
    fake.files.AddFile(kArchive, "PK archive bytes");
    fake.programs.on_command = [&](const std::string&) { c.copy(fake.files); };
    QuarantineArchive(s, kVirusCheck, {});
    EXPECT_EQ(fake.files.Content(kArchive), "PK archive bytes") << c.what;
    ASSERT_EQ(s.StatusBuffer.size(), 1u) << c.what;
    EXPECT_EQ(s.StatusBuffer[0].text, "Quarantine failed, file left in place!") << c.what;
    EXPECT_EQ(s.StatusBuffer[0].colour, 12) << c.what;
    EXPECT_EQ(fake.files.Content(kLog), "        GAME.ZIP could not be quarantined!\r\n") << c.what;
    EXPECT_FALSE(fake.files.Exists(kTemporary)) << c.what;
  }
}

// The upload is copied and deleted only while it is the file its checks
// began with: one replaced before the copy, or changed while the copy was
// made, is left alone with a warning, and no copy of it stays.
TEST_F(QuarantineTest, AnUploadThatChangedIsLeftAlone) {
  struct Case {
    const char* what;
    bool before_the_copy;  // else while the copy is made
    Lines commands;
  } cases[] = {
      {"replaced before the copy", true, {}},
      {"changed while it was copied", false, {kCopyCommand}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    RunState s(fake.platform);
    s.archive.CurrentArchive = kArchive;
    s.settings.QuarantineDir = "C:\\HOLD\\";
    s.settings.ActivityLogPath = kLog;
    fake.files.AddFile(kArchive, "PK archive bytes");
    s.archive.identity = fake.files.Identity(kArchive);
    if (c.before_the_copy) fake.files.AddFile(kArchive, "PK a newer upload");
    fake.programs.on_command = [&](const std::string& line) {
      CopyAsCommanded(fake.files, line);
      fake.files.AddFile(kArchive, "PK a newer upload");  // and so does the copy
      CopyAsCommanded(fake.files, line);
    };
    QuarantineArchive(s, kVirusCheck, {});
    EXPECT_EQ(fake.programs.CommandLines(), c.commands);
    EXPECT_EQ(fake.files.Content(kArchive), "PK a newer upload");
    EXPECT_EQ(fake.files.FileNames(), (Lines{kLog, kArchive}));  // the quarantine holds nothing
    ASSERT_EQ(s.StatusBuffer.size(), 1u);
    EXPECT_EQ(s.StatusBuffer[0].text, "File changed meanwhile, left alone!");
    EXPECT_EQ(s.StatusBuffer[0].colour, 12);
    EXPECT_EQ(fake.files.Content(kLog),
              "        GAME.ZIP changed or went away meanwhile, left alone!\r\n");
    EXPECT_TRUE(s.archive.upload_changed);
  }
}

TEST_F(QuarantineTest, NoMoveLeavesEverythingAlone) {
  s_.settings.NoMove = true;
  QuarantineArchive(s_, kVirusCheck, {});
  EXPECT_TRUE(fake_.programs.calls().empty());
  EXPECT_TRUE(s_.StatusBuffer.empty());
  EXPECT_TRUE(fake_.files.Exists(kArchive));
  EXPECT_FALSE(fake_.files.Exists(kLog));
}

}  // namespace
}  // namespace tarnove
