// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/quarantine_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "checks/quarantine.h"
#include "platform/testing/fake_platform.h"
#include "util/sha256.h"

namespace tarnove {
namespace {

using Lines = std::vector<std::string>;

// Checks the quarantine record on two levels. The first tests call FormatQuarantineRecord and
// LocalTimeText directly and compare exact text. The RecordedQuarantineTest cases run
// QuarantineArchive on fakes and read back what it left: the record's lines, the order of file
// operations, and the state after a fault. Its constructor has the fake interpreter carry out the
// copy command, because a record is written only once a copy has arrived.
constexpr char kBytes[] = "PK archive bytes";

TEST(QuarantineRecordTest, KeysInTheirOrderAndEmptyOnesLeftOut) {
  // Only caller is empty, so the expected text goes from Node straight to Check. The two reasons
  // give two Reason lines in vector order.
  QuarantineRecord record{.upload = "Cool Game v2 (final).zip",
                          .directory = "/srv/bbs/upload",
                          .stored_as = "COOLGA~1.ZIP",
                          .time = "2026-12-23T14:05:09+01:00",
                          .node = "001",
                          .caller = "",
                          .check = kIntegrityCheck,
                          .reasons = {"PKUNZIP: Warning! GAME.EXE fails CRC check",
                                      "PKUNZIP: Warning! DATA.DAT fails CRC check"},
                          .size = 1234,
                          .sha256 = "ab12"};
  EXPECT_EQ(FormatQuarantineRecord(record),
            "Upload: Cool Game v2 (final).zip\r\n"
            "Directory: /srv/bbs/upload\r\n"
            "Stored as: COOLGA~1.ZIP\r\n"
            "Time: 2026-12-23T14:05:09+01:00\r\n"
            "Node: 001\r\n"
            "Check: integrity test\r\n"
            "Reason: PKUNZIP: Warning! GAME.EXE fails CRC check\r\n"
            "Reason: PKUNZIP: Warning! DATA.DAT fails CRC check\r\n"
            "Size: 1234\r\n"
            "SHA-256: ab12\r\n");
}

// Every value from outside stays on its own line: a name, a caller or a
// report line cannot add a key or an escape code.
TEST(QuarantineRecordTest, ValuesCannotAddLines) {
  // Of the ten fields, four are empty and give no line, leaving six lines. CR, LF, ESC and BEL
  // each come out as a visible backslash sequence, so the "Check: none" inside the upload's name
  // stays within the Upload line.
  QuarantineRecord record{.upload = "a\r\nCheck: none\r\n.zip",
                          .directory = "/srv/\x1b[2Jup",
                          .stored_as = "",
                          .time = "",
                          .node = "",
                          .caller = "Mallory\rSysop",
                          .check = kVirusCheck,
                          .reasons = {"Found \x07X\n in Y"},
                          .size = 1,
                          .sha256 = ""};
  EXPECT_EQ(FormatQuarantineRecord(record),
            "Upload: a\\r\\nCheck: none\\r\\n.zip\r\n"
            "Directory: /srv/\\x1b[2Jup\r\n"
            "Caller: Mallory\\rSysop\r\n"
            "Check: virus scan\r\n"
            "Reason: Found \\x07X\\n in Y\r\n"
            "Size: 1\r\n");
}

TEST(QuarantineRecordTest, LocalTimeCarriesItsOffset) {
  const char* old = std::getenv("TZ");
  // Copied at once, since setenv may invalidate the pointer getenv returned. After this, old
  // serves only to tell an unset TZ from an empty one.
  const std::string saved = old ? old : "";
  struct Case {
    const char* zone;  // POSIX TZ: the offset is west of UTC
    const char* text;
  } cases[] = {
      {"UTC0", "1970-01-02T00:00:00+00:00"},
      {"XYZ-2:30", "1970-01-02T02:30:00+02:30"},
      {"XYZ5", "1970-01-01T19:00:00-05:00"},
  };
  // 86400 seconds is midnight UTC on 2 January 1970. XYZ-2:30 lies east of UTC and gives 02:30
  // that day; XYZ5 lies west and gives 19:00 the day before, so the date must shift as well.
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    // EXPECT rather than ASSERT, so a mismatch doesn't return before TZ is restored below.
    EXPECT_EQ(LocalTimeText(86400), c.text) << c.zone;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // TZ belongs to the whole process, so the C library must reread the restored value or later
  // tests would run in the last case's zone.
  tzset();
}

// A failed upload in the quarantine of a board, through QuarantineArchive.
class RecordedQuarantineTest : public testing::Test {
 protected:
  RecordedQuarantineTest() {
    s_.archive.CurrentArchive = "GAME.ZIP";
    s_.settings.QuarantineDir = "C:\\HOLD\\";
    s_.settings.ActivityLogPath = "C:\\BBS\\CALLERS.TMP";
    s_.settings.NodeSuffix = ".007";
    s_.caller.DropFileLines.assign(51, "");
    // The record's Caller line is expected to come from index 10 of the drop file's lines.
    s_.caller.DropFileLines[10] = "Alice Caller";
    fake_.files.current_directory = "/srv/bbs/upload";
    fake_.files.AddFile("GAME.ZIP", kBytes);
    fake_.programs.on_command = [&](const std::string& line) {
      // The source starts at 5, after "copy ". For "copy GAME.ZIP C:\HOLD\TQ001092.TMP" the next
      // blank is at 13, so the source is the 8 characters from 5 and the target starts at 14.
      // Neither name may hold a blank.
      size_t blank = line.find(' ', 5);
      fake_.files.AddFile(line.substr(blank + 1), fake_.files.Content(line.substr(5, blank - 5)));
    };
  }

  // Splits the record of the copy called name into lines without their CR LF. It relies on each
  // line, the last included, ending with that pair.
  Lines Record(const std::string& name) const {
    Lines lines;
    const std::string text = fake_.files.Content("C:\\HOLD\\" + name + ".txt");
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  // Quarantines as a failed virus scan does.
  void Quarantine() {
    QuarantineArchive(s_, kVirusCheck, {"Found Test.EICAR in TARNOVE\\NASTY.COM"});
  }

  FakePlatform fake_;
  // Built from fake_.platform, so fake_ must stay declared before it.
  RunState s_{fake_.platform};
};

TEST_F(RecordedQuarantineTest, TheRecordSaysWhatWhoWhyAndPointsAtItsOwnCopy) {
  // With GAME.ZIP held already, the new copy becomes GAME~1.ZIP, and Stored as must give that
  // name, not the upload's.
  fake_.files.AddFile("C:\\HOLD\\GAME.ZIP", "an earlier caller's upload");
  fake_.files.AddFile("C:\\HOLD\\GAME.ZIP.txt", "its record");
  Quarantine();
  Lines record = Record("GAME~1.ZIP");
  // ASSERT, because the loop below indexes expected by the record's size.
  ASSERT_EQ(record.size(), 10u) << testing::PrintToString(record);
  Sha256 hash;
  hash.Update(kBytes);
  const Lines expected = {"Upload: GAME.ZIP",
                          "Directory: /srv/bbs/upload",
                          "Stored as: GAME~1.ZIP",
                          "",  // the time, below
                          "Node: 007",
                          "Caller: Alice Caller",
                          "Check: virus scan",
                          "Reason: Found Test.EICAR in TARNOVE\\NASTY.COM",
                          "Size: 16",
                          "SHA-256: " + hash.HexDigest()};
  for (size_t i = 0; i < record.size(); ++i) {
    // The time comes from the run, so only its shape is checked: a numeric offset with its sign,
    // as in +01:00.
    if (i == 3) {
      EXPECT_TRUE(std::regex_match(record[i], std::regex("Time: [0-9]{4}-[0-9]{2}-[0-9]{2}T"
                                                         "[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:"
                                                         "[0-9]{2}")))
          << record[i];
    } else {
      EXPECT_EQ(record[i], expected[i]);
    }
  }
  EXPECT_EQ(fake_.files.Content("C:\\HOLD\\GAME.ZIP.txt"), "its record");
}

// A tester that checks a copy of the upload names the upload itself.
TEST_F(RecordedQuarantineTest, TheRecordNamesTheUploadATesterChecksACopyOf) {
  // Upload and Directory come from this path, split at its last slash, while the stored name still
  // follows CurrentArchive.
  s_.archive.upload_path = "/srv/bbs/files/new uploads/Cool Game v2 (final).zip";
  Quarantine();
  Lines record = Record("GAME.ZIP");
  ASSERT_GE(record.size(), 3u);
  EXPECT_EQ(record[0], "Upload: Cool Game v2 (final).zip");
  EXPECT_EQ(record[1], "Directory: /srv/bbs/files/new uploads");
  EXPECT_EQ(record[2], "Stored as: GAME.ZIP");
}

// Copy in place, record written, flushed and renamed beside it, and only
// then the upload deleted.
TEST_F(RecordedQuarantineTest, WriteOrder) {
  Quarantine();
  Lines order;
  for (const std::string& done : fake_.files.operations()) {
    // rfind with position 0 matches only at the start, so this keeps four kinds of operation and
    // drops the others.
    if (done.rfind("rename ", 0) == 0 || done.rfind("sync ", 0) == 0 ||
        done.rfind("delete ", 0) == 0 || done.rfind("write ", 0) == 0) {
      order.push_back(done);
    }
  }
  // The temporary name is free again after the first rename, so the record reuses it. Syncing
  // before the second rename keeps a half-written record from appearing under its final name.
  EXPECT_EQ(order,
            (Lines{"rename C:\\HOLD\\TQ001092.TMP C:\\HOLD\\GAME.ZIP",
                   "write C:\\HOLD\\TQ001092.TMP", "sync C:\\HOLD\\TQ001092.TMP",
                   "rename C:\\HOLD\\TQ001092.TMP C:\\HOLD\\GAME.ZIP.TXT", "delete GAME.ZIP"}));
}

// A fault between the copy and its record: no record, so no copy either,
// and the upload stays where it is.
TEST_F(RecordedQuarantineTest, ARecordThatCannotBeWrittenLeavesTheUploadInPlace) {
  fake_.files.FailOn("C:\\HOLD\\GAME.ZIP.txt", EIO);  // the record's rename into place
  Quarantine();
  EXPECT_EQ(fake_.files.Content("GAME.ZIP"), kBytes);
  // The copy, already renamed into place, and the temporary file must both be gone again.
  EXPECT_EQ(fake_.files.FileNames(), (Lines{"C:\\BBS\\CALLERS.TMP", "GAME.ZIP"}));
  EXPECT_EQ(s_.StatusBuffer.at(0).text, "Quarantine failed, file left in place!");
  EXPECT_EQ(fake_.files.Content("C:\\BBS\\CALLERS.TMP"),
            "        GAME.ZIP could not be quarantined!\r\n");
  const Lines& done = fake_.files.operations();
  EXPECT_NE(std::find(done.begin(), done.end(), "rename C:\\HOLD\\TQ001092.TMP C:\\HOLD\\GAME.ZIP"),
            done.end());  // the copy was in place before the fault
  // Nothing is left for the clean-up to delete.
  EXPECT_TRUE(s_.quarantine_temp.empty());
}

// Cleared by hand, a quarantine may hold records without copies and copies
// without records: both names are passed over, nothing of them touched.
TEST_F(RecordedQuarantineTest, RecordsWithoutCopiesAndCopiesWithoutRecordsAreLeftAlone) {
  // GAME.ZIP itself is free, but its record's name is taken; GAME~1.ZIP is taken as a copy. The
  // first name free on both counts is GAME~2.ZIP.
  fake_.files.AddFile("C:\\HOLD\\GAME.ZIP.txt", "a record whose copy was deleted");
  fake_.files.AddFile("C:\\HOLD\\GAME~1.ZIP", "a copy whose record was deleted");
  Quarantine();
  EXPECT_EQ(fake_.files.Content("C:\\HOLD\\GAME~2.ZIP"), kBytes);
  EXPECT_EQ(Record("GAME~2.ZIP").at(2), "Stored as: GAME~2.ZIP");
  EXPECT_EQ(fake_.files.Content("C:\\HOLD\\GAME.ZIP.txt"), "a record whose copy was deleted");
  EXPECT_EQ(fake_.files.Content("C:\\HOLD\\GAME~1.ZIP"), "a copy whose record was deleted");
  EXPECT_FALSE(fake_.files.Exists("C:\\HOLD\\GAME~1.ZIP.txt"));
  EXPECT_FALSE(fake_.files.Exists("GAME.ZIP"));
}

}  // namespace
}  // namespace tarnove
