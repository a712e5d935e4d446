// SPDX-License-Identifier: GPL-2.0-or-later
#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/testing/fake_platform.h"
#include "state/run_state.h"

namespace tarnove {
namespace {

using Names = std::vector<std::string>;

// The listing and the identification report both go to this one path, so a test can see from its
// absence that the last reader cleaned up.
constexpr char kListingFile[] = "C:\\BBS\\ZIPFILES.001";

// A listing as the interpreter's DIR writes it: header, one line per entry
// (name 1-8, extension 10-12, then size or <DIR>, date, time), summary.
std::string Listing(const std::vector<std::string>& entries) {
  // None of these header lines has "ZIP" at the end of its first 12 characters, so they pass
  // through ParseListing without adding a name.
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

// Two of the six entries are to be queued. GAMES has size 0, which shows that the size column
// plays no part in the choice.
const std::vector<std::string> kUploadEntries = {
    ".            <DIR>         06-16-23  11:40a", "..           <DIR>         06-16-23  11:40a",
    "README   TXT         1,204 08-30-94  11:04a", "TARNOVE      <DIR>         06-16-23  11:40a",
    "TEST     ZIP       114,688 03-15-93   1:05p", "GAMES    ZIP             0 06-16-23  11:40a",
};

class DiscoveryTest : public testing::Test {
 protected:
  DiscoveryTest() {
    SetFixedSettings(s_.settings);
    s_.temporary.ListingFile = kListingFile;
  }

  // Lists and queues as the run driver does, DIR writing `listing`.
  Names Discover(const std::string& listing) {
    // The hook stands in for the interpreter: the file appears while the command runs, so it is
    // there when ListDirectory opens it straight afterwards.
    fake_.programs.on_command = [&](const std::string&) {
      fake_.files.AddFile(kListingFile, listing);
    };
    ListDirectory(s_, "");
    return QueueArchives(s_);
  }

  // Declared before s_, which is built from its platform; members are constructed in this order
  // and destroyed in reverse.
  FakePlatform fake_;
  RunState s_{fake_.platform};
};

TEST_F(DiscoveryTest, ListsTheDirectoryItIsGivenIntoTheListingFile) {
  fake_.programs.on_command = [&](const std::string&) {
    fake_.files.AddFile(kListingFile, Listing(kUploadEntries));
  };
  ListDirectory(s_, "");
  // The two blanks after DIR come from the empty directory name between "DIR " and " > ".
  EXPECT_EQ(fake_.programs.CommandLines(), Names{"DIR  > C:\\BBS\\ZIPFILES.001"});
  EXPECT_TRUE(fake_.files.Exists(kListingFile));  // for ParseListing

  ListDirectory(s_, "TARNOVE");
  EXPECT_EQ(fake_.programs.CommandLines().back(), "DIR TARNOVE > C:\\BBS\\ZIPFILES.001");
}

TEST_F(DiscoveryTest, QueuesAndShowsEveryArchiveInListingOrder) {
  const Names queue = Discover(Listing(kUploadEntries));
  EXPECT_EQ(queue, (Names{"TEST.ZIP", "GAMES.ZIP"}));
  // Two archives with two segments each, a label and a name: archive i has its label at 2 * i and
  // its name at 2 * i + 1.
  ASSERT_EQ(s_.StatusBuffer.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    const StatusSegment& label = s_.StatusBuffer[2 * i];
    const StatusSegment& name = s_.StatusBuffer[2 * i + 1];
    EXPECT_EQ(label.text, "File Detected ----=> ");
    EXPECT_EQ(label.colour, 15);
    // A line end of 0 keeps the name on the label's line; the 1 on the name closes that line.
    EXPECT_EQ(label.line_end, 0);
    EXPECT_EQ(name.text, queue[i]);
    EXPECT_EQ(name.colour, 10);
    EXPECT_EQ(name.line_end, 1);
  }
  EXPECT_FALSE(fake_.files.Exists(kListingFile));
}

TEST_F(DiscoveryTest, ReadsOnlyTheFirstTwelveColumns) {
  // A directory called ZIP has its name in columns 1 to 3, so its 12 characters end in blanks and
  // it is not queued. ARCHIVE with the extension ZIP is queued although it is a directory, since
  // <DIR> lies beyond column 12. The "Directory of" line is cut to " Directory o" before its ZIP
  // is reached.
  struct Case {
    const char* line;
    const char* queued;  // "" when not queued
  } cases[] = {
      {"A        ZIP            22 06-16-23  11:40a", "A.ZIP"},
      {"ABCDEFGH ZIP            22 06-16-23  11:40a", "ABCDEFGH.ZIP"},
      {"ZIP          <DIR>         06-16-23  11:40a", ""},
      {"ARCHIVE  ZIP <DIR>         06-16-23  11:40a", "ARCHIVE.ZIP"},
      {"TARNOVE  ZIP            22 06-16-23  11:40a", "TARNOVE.ZIP"},
      {"TARNOVE  CFG           120 06-16-23  11:40a", ""},
      {"TARNOVEX     <DIR>         06-16-23  11:40a", ""},
      {"TARNOV   ZIP            22 06-16-23  11:40a", "TARNOV.ZIP"},
      {"EVIL~1   ZIP            22 06-16-23  11:40a", "EVIL~1.ZIP"},
      {"AB ZIP", "AB ZIP.ZIP"},       // short lines are taken whole
      {"TEST     ZIPX", "TEST.ZIP"},  // column 13 on is never read
      {"TEST     zip            22 06-16-23  11:40a", ""},
      {" Directory of C:\\ZIP", ""},
  };
  for (const Case& c : cases) {
    // Each line gets its own platform and state, so no file or setting carries over from the case
    // before.
    FakePlatform fake;
    RunState s(fake.platform);
    SetFixedSettings(s.settings);
    s.temporary.ListingFile = kListingFile;
    // The line ends in CR LF, as DOS text does. The short "AB ZIP" case passes only if the reader
    // strips the CR too, because the last three characters would otherwise be "IP" and CR.
    fake.files.AddFile(kListingFile, std::string(c.line) + "\r\n");
    // An empty string in the table means an empty queue, not a queue holding one empty name.
    const Names expected = *c.queued ? Names{c.queued} : Names{};
    EXPECT_EQ(ParseListing(s), expected) << c.line;
  }
}

TEST_F(DiscoveryTest, EmptyListingQueuesNothing) {
  // A listing that exists but is empty is a normal result; only a missing one ends the run.
  EXPECT_EQ(Discover(""), Names{});
  EXPECT_TRUE(s_.StatusBuffer.empty());
  EXPECT_FALSE(fake_.files.Exists(kListingFile));
}

TEST_F(DiscoveryTest, ParseListingNamesTheArchivesAndShowsNothing) {
  // Stands for a queue already being worked through: ParseListing returns its names and must leave
  // this one alone, as it is also used on a work directory.
  s_.ArchiveQueue = {"OUTER.ZIP"};
  fake_.programs.on_command = [&](const std::string&) {
    fake_.files.AddFile(kListingFile, Listing({"ONE      ZIP            22 06-16-23  11:40a",
                                               "TWO      ZIP            22 06-16-23  11:40a",
                                               "README   TXT            22 06-16-23  11:40a",
                                               "THREE    ZIP            22 06-16-23  11:40a"}));
  };
  ListDirectory(s_, "TARNOVE");
  EXPECT_EQ(ParseListing(s_), (Names{"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}));
  EXPECT_EQ(s_.ArchiveQueue, Names{"OUTER.ZIP"});
  EXPECT_TRUE(s_.StatusBuffer.empty());
  EXPECT_FALSE(fake_.files.Exists(kListingFile));
}

TEST_F(DiscoveryTest, ListingTheInterpreterDidNotWriteEndsTheRun) {
  // No on_command hook is set, so the command leaves no file and opening the listing fails. The
  // fake platform reports the exit as an exception, which lets the test look at the status and the
  // screen afterwards.
  try {
    ListDirectory(s_, "");
    FAIL() << "the run went on";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(fake_.screen.Lines(), (Names{"File not found", "Hit any key to return to system"}));
}

// A listing of the uploads cut short would leave uploads unchecked; one of
// the work directory only fails the archive in hand (its virus scan).
TEST_F(DiscoveryTest, ListingStoppedAtItsTimeBoundEndsTheRunOnlyForTheUploads) {
  for (const char* directory : {"", "TARNOVE"}) {
    SCOPED_TRACE(directory);
    FakePlatform fake;
    RunState s(fake.platform);
    s.temporary.ListingFile = kListingFile;
    // The listing is written in full even though the command times out, so the time bound alone,
    // and not a missing file, decides whether the run ends.
    fake.programs.on_command = [&](const std::string&) {
      fake.files.AddFile(kListingFile, Listing(kUploadEntries));
    };
    fake.programs.times_out = [](const std::string&) { return true; };
    // The empty name means the current directory, where the uploads are.
    const bool uploads = *directory == '\0';
    try {
      ListDirectory(s, directory);
      EXPECT_FALSE(uploads) << "the run went on";
    } catch (const ExitCalled& exit) {
      EXPECT_TRUE(uploads) << "the run ended";
      EXPECT_EQ(exit.status, 1);
    }
    // The flag is set in both cases, so after a listing of the work directory the caller can still
    // tell that it was stopped.
    EXPECT_TRUE(s.archive.command_timed_out);
  }
}

TEST(RouteForTest, ZipsByNameAndContentTheRestByContent) {
  struct Case {
    const char* name;
    const char* kind;
    std::optional<UploadRoute> archives, all;  // under each mode
  } cases[] = {
      {"GAME.ZIP", "ZIP", UploadRoute::kZip, UploadRoute::kZip},
      {"GAME.ZIP", "-", UploadRoute::kZip, UploadRoute::kZip},  // fails the ZIP test
      {"GAME.ZIP", "7z", UploadRoute::kArchive, UploadRoute::kArchive},
      {"SETUP.EXE", "ZIP", UploadRoute::kArchive, UploadRoute::kArchive},  // never rewritten
      {"FILES.ARJ", "ARJ", UploadRoute::kArchive, UploadRoute::kArchive},
      {"README", "LHA", UploadRoute::kArchive, UploadRoute::kArchive},
      {"OLD.ACE", "ACE", UploadRoute::kArchive, UploadRoute::kArchive},  // fails its test
      {"LOCKED.RAR", "?", UploadRoute::kArchive, UploadRoute::kArchive},
      {"EICAR.COM", "-", std::nullopt, UploadRoute::kPlainFile},
      {"NOTES.ARJ", "-", std::nullopt, UploadRoute::kPlainFile},
  };
  // The two modes differ only for kind "-" under a name that does not end in .ZIP: kArchives
  // leaves the file alone, kAll scans it as it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.kind);
    EXPECT_EQ(RouteFor(c.name, c.kind, UploadsMode::kArchives), c.archives);
    EXPECT_EQ(RouteFor(c.name, c.kind, UploadsMode::kAll), c.all);
  }
}

// The fake interpreter answers this exact line only, so a change in the command's wording leaves
// the report empty and the test fails.
constexpr char kIdentify[] = "UNPACK -i *.* > C:\\BBS\\ZIPFILES.001";

TEST_F(DiscoveryTest, QueueUploadsTellsEveryUploadByContent) {
  // ARCHIVE.ZIP is a directory: DIR lists it, -i names regular files only.
  const std::string identified =
      "EICAR.COM    -\r\n"
      "FILES.ARJ    ARJ\r\n"
      "README.TXT   -\r\n"
      "SETUP.EXE    ZIP\r\n"
      "TEST.ZIP     ZIP\r\n"
      "UNPACK: 5 file(s) identified\r\n";
  for (UploadsMode mode : {UploadsMode::kArchives, UploadsMode::kAll}) {
    FakePlatform fake;
    RunState s(fake.platform);
    SetFixedSettings(s.settings);
    s.temporary.ListingFile = kListingFile;
    s.settings.uploads = mode;
    // Put in place beforehand because QueueUploads runs no DIR itself; it expects the listing that
    // ListDirectory left.
    fake.files.AddFile(kListingFile, Listing({"ARCHIVE  ZIP <DIR>         06-16-23  11:40a",
                                              "EICAR    COM            68 06-16-23  11:40a",
                                              "TEST     ZIP       114,688 03-15-93   1:05p"}));
    fake.programs.on_command = [&](const std::string& line) {
      // By now ParseListing has deleted the listing, and the report takes its place under the same
      // name.
      if (line == kIdentify) fake.files.AddFile(kListingFile, identified);
    };
    const bool all = mode == UploadsMode::kAll;
    std::optional<Names> queue = QueueUploads(s);
    ASSERT_TRUE(queue.has_value());
    // ARCHIVE.ZIP comes last although DIR lists it first: it is added from the listing after all
    // identified files. The kArchives queue lacks EICAR.COM and README.TXT, whose kind is "-".
    Names expected =
        all ? Names{"EICAR.COM", "FILES.ARJ", "README.TXT", "SETUP.EXE", "TEST.ZIP", "ARCHIVE.ZIP"}
            : Names{"FILES.ARJ", "SETUP.EXE", "TEST.ZIP", "ARCHIVE.ZIP"};
    EXPECT_EQ(*queue, expected);
    EXPECT_EQ(fake.programs.CommandLines(), Names{kIdentify});
    // TEST.ZIP and ARCHIVE.ZIP are queued but must not appear here, since ZIPs are recorded by
    // having no route.
    std::map<std::string, UploadRoute> routes = {{"FILES.ARJ", UploadRoute::kArchive},
                                                 {"SETUP.EXE", UploadRoute::kArchive}};
    if (all) {
      routes["EICAR.COM"] = UploadRoute::kPlainFile;
      routes["README.TXT"] = UploadRoute::kPlainFile;
    }
    EXPECT_EQ(s.upload_routes, routes);
    // A label and a name for each queued file, so the first name is segment 1.
    ASSERT_EQ(s.StatusBuffer.size(), 2 * expected.size());
    EXPECT_EQ(s.StatusBuffer[1].text, expected[0]);
    EXPECT_FALSE(fake.files.Exists(kListingFile));
  }
}

// Without its end line the report may have lost uploads: none is queued.
TEST_F(DiscoveryTest, QueueUploadsTellsNothingFromAReportCutShort) {
  // The three reports are one never written, one with a valid entry but no end line, and one
  // holding only an error message.
  for (const char* report :
       {"", "FILES.ARJ    ARJ\r\n", "tarnove-cmd: UNPACK is not available: no module\r\n"}) {
    SCOPED_TRACE(report);
    FakePlatform fake;
    RunState s(fake.platform);
    SetFixedSettings(s.settings);
    s.temporary.ListingFile = kListingFile;
    s.settings.uploads = UploadsMode::kAll;
    // TEST.ZIP is known from this listing, yet it must not be queued either: without a whole
    // report QueueUploads gives up before it looks at the ZIP entries.
    fake.files.AddFile(kListingFile, Listing({"TEST     ZIP       114,688 03-15-93   1:05p"}));
    fake.programs.on_command = [&](const std::string&) {
      // For the empty case no file is created at all, which exercises the TouchFile step in
      // IdentifyFiles.
      if (*report) fake.files.AddFile(kListingFile, report);
    };
    EXPECT_FALSE(QueueUploads(s).has_value());
    EXPECT_TRUE(s.StatusBuffer.empty());
    EXPECT_FALSE(fake.files.Exists(kListingFile));
  }
}

}  // namespace
}  // namespace tarnove
