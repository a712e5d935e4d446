#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_platform.h"
#include "state/run_state.h"

namespace tarnove {
namespace {

using Names = std::vector<std::string>;

constexpr char kListingFile[] = "C:\\BBS\\ZIPFILES.001";

// A listing as the interpreter's DIR writes it: header, one line per entry
// (name 1-8, extension 10-12, then size or <DIR>, date, time), summary.
std::string Listing(const std::vector<std::string>& entries) {
  std::string text =
      "\n"
      " Volume in drive C has no label\n"
      " Volume Serial Number is 1A2B-3C4D\n"
      " Directory of C:\\UPLOAD\n"
      "\n";
  for (const std::string& entry : entries) text += entry + "\n";
  text += "        " + std::to_string(entries.size()) + " file(s)        115,892 bytes\n";
  text += "                       261,828,608 bytes free\n";
  return text;
}

const std::vector<std::string> kUploadEntries = {
    ".            <DIR>         06-16-23  11:40a", "..           <DIR>         06-16-23  11:40a",
    "README   TXT         1,204 08-30-94  11:04a", "TARNOVE      <DIR>         06-16-23  11:40a",
    "TEST     ZIP       114,688 03-15-93   1:05p", "GAMES    ZIP             0 06-16-23  11:40a",
};

class DiscoveryTest : public testing::Test {
 protected:
  DiscoveryTest() {
    SetFixedSettings(s_);
    s_.temporary.ListingFile = kListingFile;
  }

  // Lists and parses as the run driver does, DIR writing `listing`.
  void Discover(const std::string& listing) {
    fake_.programs.on_command = [&](const std::string&) {
      fake_.files.AddFile(kListingFile, listing);
    };
    s_.ArchiveCount = ListDirectory(s_);
    s_.ArchiveQueue.assign(static_cast<size_t>(s_.ArchiveCount) + 1, "");
    ParseListing(s_);
  }

  Names Queue() const {
    return Names(s_.ArchiveQueue.begin() + 1, s_.ArchiveQueue.begin() + 1 + s_.ArchiveCount);
  }

  FakePlatform fake_;
  RunState s_{fake_.platform};
};

TEST_F(DiscoveryTest, ListsTheCurrentDirectoryAndCountsLinesPlusOne) {
  fake_.programs.on_command = [&](const std::string&) {
    fake_.files.AddFile(kListingFile, Listing(kUploadEntries));
  };
  EXPECT_EQ(ListDirectory(s_), 14);  // 5 header, 6 entries, 2 summary lines
  EXPECT_EQ(fake_.programs.CommandLines(), Names{"DIR  > C:\\BBS\\ZIPFILES.001"});

  s_.DirTarget = "TARNOVE";
  fake_.programs.on_command = [&](const std::string&) { fake_.files.AddFile(kListingFile, ""); };
  EXPECT_EQ(ListDirectory(s_), 1);
  EXPECT_EQ(fake_.programs.CommandLines().back(), "DIR TARNOVE > C:\\BBS\\ZIPFILES.001");
}

TEST_F(DiscoveryTest, QueuesAndShowsEveryArchiveInListingOrder) {
  Discover(Listing(kUploadEntries));
  EXPECT_EQ(s_.ArchiveCount, 2);
  EXPECT_EQ(Queue(), (Names{"TEST.ZIP", "GAMES.ZIP"}));
  EXPECT_TRUE(s_.WorkDirPresent);
  ASSERT_EQ(s_.StatusBuffer.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    const StatusSegment& label = s_.StatusBuffer[2 * i];
    const StatusSegment& name = s_.StatusBuffer[2 * i + 1];
    EXPECT_EQ(label.text, "File Detected ----=> ");
    EXPECT_EQ(label.colour, 15);
    EXPECT_EQ(label.line_end, 0);
    EXPECT_EQ(name.text, Queue()[i]);
    EXPECT_EQ(name.colour, 10);
    EXPECT_EQ(name.line_end, 1);
  }
  EXPECT_FALSE(fake_.files.Exists(kListingFile));
}

TEST_F(DiscoveryTest, ReadsOnlyTheFirstTwelveColumns) {
  struct Case {
    const char* line;
    const char* queued;  // "" when not queued
    bool work_dir;
  } cases[] = {
      {"A        ZIP            22 06-16-23  11:40a", "A.ZIP", false},
      {"ABCDEFGH ZIP            22 06-16-23  11:40a", "ABCDEFGH.ZIP", false},
      {"ZIP          <DIR>         06-16-23  11:40a", "", false},
      {"ARCHIVE  ZIP <DIR>         06-16-23  11:40a", "ARCHIVE.ZIP", false},
      {"TARNOVE  ZIP            22 06-16-23  11:40a", "TARNOVE.ZIP", true},
      {"TARNOVE  CFG           120 06-16-23  11:40a", "", true},
      {"TARNOVEX     <DIR>         06-16-23  11:40a", "", true},
      {"TARNOV   ZIP            22 06-16-23  11:40a", "TARNOV.ZIP", false},
      {"EVIL~1   ZIP            22 06-16-23  11:40a", "EVIL~1.ZIP", false},
      {"AB ZIP", "AB ZIP.ZIP", false},       // short lines are taken whole
      {"TEST     ZIPX", "TEST.ZIP", false},  // column 13 on is never read
      {"TEST     zip            22 06-16-23  11:40a", "", false},
      {" Directory of C:\\ZIP", "", false},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    RunState s(fake.platform);
    SetFixedSettings(s);
    s.temporary.ListingFile = kListingFile;
    s.ArchiveQueue.assign(3, "");
    fake.files.AddFile(kListingFile, std::string(c.line) + "\r\n");
    ParseListing(s);
    bool queued = *c.queued != '\0';
    EXPECT_EQ(s.ArchiveCount, queued ? 1 : 0) << c.line;
    if (queued) {
      EXPECT_EQ(s.ArchiveQueue[1], c.queued) << c.line;
    }
    EXPECT_EQ(s.WorkDirPresent, c.work_dir) << c.line;
  }
}

TEST_F(DiscoveryTest, EmptyListingQueuesNothing) {
  Discover("");
  EXPECT_EQ(s_.ArchiveCount, 0);
  EXPECT_FALSE(s_.WorkDirPresent);
  EXPECT_TRUE(s_.StatusBuffer.empty());
  EXPECT_FALSE(fake_.files.Exists(kListingFile));
}

TEST_F(DiscoveryTest, CountOnlyModeCountsAndShowsNothing) {
  s_.ArchiveQueue = {"", "OUTER.ZIP"};
  s_.ArchiveCount = 1;
  s_.CountOnly = true;
  s_.DirTarget = "TARNOVE";
  s_.NestedArchiveCount = 7;
  fake_.programs.on_command = [&](const std::string&) {
    fake_.files.AddFile(kListingFile, Listing({"ONE      ZIP            22 06-16-23  11:40a",
                                               "TWO      ZIP            22 06-16-23  11:40a",
                                               "README   TXT            22 06-16-23  11:40a",
                                               "THREE    ZIP            22 06-16-23  11:40a"}));
  };
  ListDirectory(s_);
  ParseListing(s_);
  EXPECT_EQ(s_.NestedArchiveCount, 3);
  EXPECT_EQ(s_.ArchiveCount, 1);
  EXPECT_EQ(s_.ArchiveQueue, (Names{"", "OUTER.ZIP"}));
  EXPECT_TRUE(s_.StatusBuffer.empty());
  EXPECT_FALSE(fake_.files.Exists(kListingFile));
}

TEST_F(DiscoveryTest, ListingTheInterpreterDidNotWriteEndsTheRun) {
  try {
    ListDirectory(s_);
    FAIL() << "the run went on";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(fake_.screen.Lines(), (Names{"File not found", "Hit any key to return to system"}));
}

}  // namespace
}  // namespace tarnove
