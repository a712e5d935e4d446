/*
 * Runs member deletion and comment replacement on real ZIP files in a temporary directory and
 * checks the results with separate readers: Info-ZIP's unzip, libzip and the project's own central
 * directory reader. The fixture writes a small archive at path_, and some tests overwrite it with
 * one of their own before acting. Delete and Comment change that file in place, return the printed
 * text and leave the exit status in status_, which holds the latest call only. The helpers then
 * reopen path_, so they see what reached the disk. The tests need /usr/bin/unzip.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <functional>
#include <sstream>

#include "archiver/archive_module.h"
#include "archiver/archiver.h"
#include "archiver/commands.h"
#include "archiver/testing/archive_fixture.h"
#include "formats/zip/central_directory.h"
#include "testing/e2e.h"
#include "util/fd.h"
#include "zipdel/pkzip_delete.h"

namespace tarnove {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PkzipTest : public ::testing::Test {
 protected:
  // AD.TXT and docs/ad.txt differ in folder and case, so one deletion can match both. The explicit
  // mode 0640 lets tests see that rewriting the archive keeps its permissions.
  PkzipTest() {
    testing_support::WriteZip(path_, {{"GAME.EXE", testing_support::RandomBytes(5000, 1)},
                                      {"AD.TXT", "visit our board"},
                                      {"docs/ad.txt", "and again"},
                                      {"README.TXT", testing_support::TextBytes(3000, 2)}});
    ::chmod(path_.c_str(), 0640);
  }

  std::string Delete(const std::string& member) {
    std::ostringstream out;
    status_ = DeleteMembers(path_, member, options_, out);
    return out.str();
  }

  // ReplaceComment reads the text from a descriptor, so it goes through a file first. That
  // comment.txt stays in temp_, which is why later directory listings expect it.
  std::string Comment(const std::string& text) {
    std::string input = temp_ / "comment.txt";
    e2e::WriteFile(input, text);
    UniqueFd fd = OpenFile(input, O_RDONLY);
    std::ostringstream out;
    status_ = ReplaceComment(path_, fd.get(), options_, out);
    return out.str();
  }

  // The members as Info-ZIP lists them, and its test verdict.
  std::vector<std::string> UnzipNames() {
    e2e::ProcessResult listing = e2e::RunProcess({"/usr/bin/unzip", "-Z1", path_}, {});
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }
  // unzip -t unpacks the members and compares their CRCs; 0 means that all passed.
  int UnzipTest() { return e2e::RunProcess({"/usr/bin/unzip", "-tqq", path_}, {}).status; }

  // The comment's bytes as libzip reads them, not re-encoded.
  std::string StoredComment() {
    int error = 0;
    // ZIP_CHECKCONS makes the open fail when local headers and central directory disagree, so
    // reading the comment also checks the archive's structure.
    zip_t* zip = zip_open(path_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr) return "";
    int length = 0;
    const char* comment = zip_get_archive_comment(zip, &length, ZIP_FL_ENC_RAW);
    // The comment's memory belongs to the zip handle, so it is copied before zip_discard, which
    // closes without writing.
    std::string text(comment == nullptr ? "" : comment, static_cast<size_t>(length));
    zip_discard(zip);
    return text;
  }

  // unzip -z shows escape as "^[" and CR LF as LF, and ends with a line end.
  std::string UnzipShows() { return e2e::RunProcess({"/usr/bin/unzip", "-zq", path_}, {}).out; }

  // Must stay declared before path_, whose initializer uses it.
  e2e::TempDir temp_;
  std::string path_ = temp_ / "UPLOAD.ZIP";
  ArchiverOptions options_;
  // Starts at a value no test expects, so a check made before any operation fails.
  int status_ = -1;
};

TEST_F(PkzipTest, DeletesOneMember) {
  EXPECT_EQ(Delete("readme.txt"), "Deleting: README.TXT\r\n");
  EXPECT_EQ(status_, 0);
  EXPECT_THAT(UnzipNames(), ElementsAre("GAME.EXE", "AD.TXT", "docs/ad.txt"));
  EXPECT_EQ(UnzipTest(), 0);
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // No working file may remain beside the archive.
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP"));
}

// Each member's local header and data, as the file holds them.
std::vector<std::string> MemberRecords(const std::string& path) {
  std::string bytes = e2e::ReadFile(path);
  UniqueFd fd = OpenFile(path, O_RDONLY);
  ArchiveProblem problem;
  std::optional<CentralDirectory> directory =
      ReadCentralDirectory(fd.get(), bytes.size(), &problem);
  EXPECT_TRUE(directory) << problem.reason;
  std::vector<std::string> records;
  if (!directory) return records;
  for (const CentralEntry& entry : directory->entries) {
    // The slice runs from the local header to the end of the data: with a header at 100, data at
    // 138 and 300 compressed bytes, it takes 138 + 300 - 100 = 338 bytes. Offsets are not part of
    // the result, so records compare equal after members move.
    records.push_back(
        bytes.substr(entry.local_header_offset,
                     entry.data_offset + entry.compressed_size - entry.local_header_offset));
  }
  return records;
}

// libzip copies the members it keeps raw: members of the old methods, which
// it cannot unpack, come through unchanged, headers and data.
TEST_F(PkzipTest, DeletionKeepsTheOtherMembersByteForByteWhateverTheirMethod) {
  testing_support::RawZip zip;
  const uint16_t methods[] = {1, 2, 3, 4, 5, 6, 8, 0, 9, 12, 14, 98};
  for (size_t i = 0; i < std::size(methods); ++i) {
    // Size and seed both vary with i, so swapped or shifted members cannot compare equal.
    std::string data = testing_support::RandomBytes(300 + 50 * i, static_cast<uint32_t>(i));
    testing_support::RawZip::Entry entry =
        testing_support::EntryFor("M" + std::to_string(i) + ".BIN", data, false);
    entry.method = methods[i];
    // Packed sizes run from 300 to 850, so 1000 and up is always larger.
    entry.uncompressed_size = 1000 + i;  // as if packed
    entry.offset = zip.AddMember(entry, data);
    zip.AddCentral(entry);
    // AD.TXT goes in after the sixth member, at index 6, with kept members on both sides; those
    // behind it have to move when it is deleted.
    if (i == 5) {
      testing_support::RawZip::Entry ad =
          testing_support::EntryFor("AD.TXT", "visit our board", false);
      ad.offset = zip.AddMember(ad, "visit our board");
      zip.AddCentral(ad);
    }
  }
  e2e::WriteFile(path_, zip.Finish("the old comment"));
  std::vector<std::string> before = MemberRecords(path_);
  // MemberRecords returns an empty list on failure, and the erase below needs at least seven
  // records.
  ASSERT_EQ(before.size(), std::size(methods) + 1);
  before.erase(before.begin() + 6);  // AD.TXT

  EXPECT_EQ(Delete("AD.TXT"), "Deleting: AD.TXT\r\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(MemberRecords(path_), before);
  // Only names are checked: the random bytes are not real packed data, so unzip could not test
  // them.
  EXPECT_EQ(UnzipNames().size(), std::size(methods));
}

// What PKUNZIP passes, PKZIP changes: padded uploads, headers whose dates
// differ, extra-field padding.
TEST_F(PkzipTest, ChangesTheArchivesThatOtherReadersPass) {
  // The change is applied before AddMember, so it reaches the local header as well as the data
  // that follow it.
  auto build = [](const std::function<void(testing_support::RawZip::Entry*)>& change) {
    testing_support::RawZip zip;
    for (const char* name : {"GAME.EXE", "AD.TXT", "README.TXT"}) {
      std::string data = testing_support::TextBytes(2000, name[0]);
      testing_support::RawZip::Entry entry = testing_support::EntryFor(name, data, true);
      change(&entry);
      entry.offset = zip.AddMember(entry, testing_support::Deflate(data));
      zip.AddCentral(entry);
    }
    return zip.Finish("old comment");
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"XMODEM padding", build([](testing_support::RawZip::Entry*) {}) + std::string(100, '\x1a')},
      {"dates that differ", build([](testing_support::RawZip::Entry* e) {
         // A DOS date packs years since 1980, month and day: 10, 1 and 2 give 2 January 1990. Only
         // the local header's date is set.
         e->local_dos_date = (10 << 9) | (1 << 5) | 2;
       })},
      {"extra-field padding",
       build([](testing_support::RawZip::Entry* e) { e->local_extra = std::string(2, '\0'); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WriteFile(path_, c.bytes);
    EXPECT_EQ(Delete("AD.TXT"), "Deleting: AD.TXT\r\n");
    // Works on the archive that Delete has just rewritten, so the two operations are also tested
    // in sequence. The status below is this call's.
    EXPECT_THAT(Comment("Checked\r\n"), HasSubstr("replaced"));
    EXPECT_EQ(status_, 0);
    EXPECT_THAT(UnzipNames(), ElementsAre("GAME.EXE", "README.TXT"));
    EXPECT_EQ(StoredComment(), "Checked\r\n");
    EXPECT_EQ(UnzipTest(), 0);
  }
}

TEST_F(PkzipTest, DeletesEveryMemberOfThatNameWhateverItsFolder) {
  // Matching ignores case and folder, while the output shows each member's own spelling without
  // its folder, in archive order.
  EXPECT_EQ(Delete("AD.TXT"), "Deleting: AD.TXT\r\nDeleting: ad.txt\r\n");
  EXPECT_THAT(UnzipNames(), ElementsAre("GAME.EXE", "README.TXT"));
  EXPECT_EQ(UnzipTest(), 0);
}

TEST_F(PkzipTest, NeverDeletesTheLastMembers) {
  // Both members match, so nothing would remain. libzip by default removes the file of an archive
  // left empty, hence the byte comparison.
  testing_support::WriteZip(path_, {{"AD.TXT", "only ads"}, {"x/AD.TXT", "more ads"}});
  std::string before = e2e::ReadFile(path_);
  EXPECT_EQ(Delete("AD.TXT"), "PKZIP: Warning! Deleting AD.TXT would leave " + path_ +
                                  " without members; left unchanged\r\n");
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(e2e::ReadFile(path_), before);
  EXPECT_THAT(Delete("NOTHERE.TXT"), HasSubstr("No member NOTHERE.TXT"));
  EXPECT_EQ(e2e::ReadFile(path_), before);
}

TEST_F(PkzipTest, AnArchiveThatCannotBeOpenedIsLeftUntouched) {
  for (const std::string& bytes :
       {std::string("not an archive"), testing_support::FullOverlapBomb(2)}) {
    e2e::WriteFile(path_, bytes);
    EXPECT_THAT(Delete("AD.TXT"), HasSubstr("; left unchanged\r\n"));
    EXPECT_EQ(status_, 1);
    EXPECT_THAT(Comment("new"), HasSubstr("; left unchanged\r\n"));
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(e2e::ReadFile(path_), bytes);
  }
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP", "comment.txt"));
}

TEST_F(PkzipTest, CommentIsStoredByteForByte) {
  // ANSI colours and CP437 box drawing, as BBS comments are, ended by the
  // Ctrl-Z that DOS editors write.
  std::string art =
      "\x1b[1;33m\xc9\xcd\xcd\xbb Tarnove BBS \xb0\xb1\xb2\xdb\x1b[0m\r\n"
      "\x1b[36m\xc8\xcd\xcd\xbc 2400 baud \x01\x02\r\n";
  // The final Ctrl-Z is neither stored nor counted: 59 bytes go in and 58 are reported.
  EXPECT_EQ(Comment(art + "\x1a"),
            "Comment of " + path_ + " replaced (" + std::to_string(art.size()) + " bytes)\r\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(StoredComment(), art);
  EXPECT_EQ(UnzipShows(),
            "^[[1;33m\xc9\xcd\xcd\xbb Tarnove BBS \xb0\xb1\xb2\xdb^[[0m\n"
            "^[[36m\xc8\xcd\xcd\xbc 2400 baud \x01\x02\n");
  EXPECT_EQ(UnzipTest(), 0);
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A second comment replaces the first, and an empty one removes it.
  Comment("short \x1a inner Ctrl-Z kept");
  // Only a Ctrl-Z at the end is dropped; one inside does not cut the text short.
  EXPECT_EQ(StoredComment(), "short \x1a inner Ctrl-Z kept");
  EXPECT_EQ(UnzipShows(), "short \x1a inner Ctrl-Z kept\n");
  Comment("");
  EXPECT_EQ(StoredComment(), "");
  EXPECT_EQ(UnzipShows(), "");
  EXPECT_EQ(UnzipTest(), 0);
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP", "comment.txt"));
}

TEST_F(PkzipTest, CommandLines) {
  std::ostringstream out, err;
  CommandIo io{out, err, 0};
  EXPECT_EQ(RunPkzipDelete({"-d", path_}, io), 2);
  EXPECT_THAT(err.str(), HasSubstr("Usage"));
  EXPECT_EQ(RunPkzipDelete({"-D", path_, "ad.txt"}, io), 0);
  // The exact match also shows that the rejected line above wrote nothing to out.
  EXPECT_EQ(out.str(), "Deleting: AD.TXT\r\nDeleting: ad.txt\r\n");
  // The reader's module takes no deletion: tarnove-cmd sends -d elsewhere.
  EXPECT_TRUE(IsPkzipDelete({"-D", path_, "x"}));
  EXPECT_FALSE(IsPkzipDelete({"-z", path_}));
  // README.TXT is still in the archive, so the refusal is not due to a missing member.
  EXPECT_EQ(RunPkzip({"-d", path_, "README.TXT"}, io), 2);
}

}  // namespace
}  // namespace tarnove
