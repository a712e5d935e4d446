// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "archiver/archiver.h"
#include "archiver/commands.h"
#include "archiver/testing/archive_fixture.h"
#include "formats/zip/central_directory.h"
#include "testing/e2e.h"
#include "util/fd.h"

namespace tarnove {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs PKZIP's delete and comment commands on real archives on disk and judges the result with
// outside readers (Info-ZIP, libzip, 7-Zip) as well as the project's own. Each test gets a fresh
// directory and a four-member archive at path_, which tests needing another kind overwrite first.
// Delete and Comment change that file in place, return the text printed and leave the return code
// in status_, so a status check speaks of the latest call alone. Several tests end by listing the
// directory, which shows whether a temporary file was left beside the archive.
class PkzipTest : public ::testing::Test {
 protected:
  // The body runs after the members' default initializers, so temp_ and path_ are ready here.
  // AD.TXT and docs/ad.txt differ in case and folder but match the same wanted name, while
  // README.TXT matches alone. The mode 0640 is set so that tests can see the rewrite carry it over
  // to the replacement file.
  PkzipTest() {
    testing_support::WriteZip(path_, {{"GAME.EXE", testing_support::RandomBytes(5000, 1)},
                                      {"AD.TXT", "visit our board"},
                                      {"docs/ad.txt", "and again"},
                                      {"README.TXT", testing_support::TextBytes(3000, 2)}});
    ::chmod(path_.c_str(), 0640);
  }

  // Calls DeleteMembers in this process, without the command line's parsing. The messages hold
  // path_ in full because that is the name passed in.
  std::string Delete(const std::string& member) {
    std::ostringstream out;
    status_ = DeleteMembers(path_, member, options_, out);
    return out.str();
  }

  // ReplaceComment reads its text from a descriptor, so the text goes through a file. That file
  // stays in temp_, which is why directory listings after a call here include comment.txt.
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
    // -Z1 prints bare member names, one to a line, in the order of the central directory, so
    // callers can compare order as well as content.
    e2e::ProcessResult listing = e2e::RunProcess({"/usr/bin/unzip", "-Z1", path_}, {});
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }
  // unzip exits with 1 for mere warnings, so a status of 0 demands an archive it has no complaint
  // about at all.
  int UnzipTest() { return e2e::RunProcess({"/usr/bin/unzip", "-tqq", path_}, {}).status; }

  // The comment's bytes as libzip reads them, not re-encoded.
  std::string StoredComment() {
    int error = 0;
    // Not ZIP_CHECKCONS: libzip refuses local headers whose dates differ
    // from the central ones, which PKZIP -d keeps as they were.
    zip_t* zip = zip_open(path_.c_str(), ZIP_RDONLY, &error);
    // An EXPECT does not end the function, hence the explicit return below before the null handle
    // would be used.
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr) return "";
    int length = 0;
    // The length comes back separately, so the string is built from pointer and count and a zero
    // byte inside a comment would not cut it short.
    const char* comment = zip_get_archive_comment(zip, &length, ZIP_FL_ENC_RAW);
    std::string text(comment == nullptr ? "" : comment, static_cast<size_t>(length));
    // The comment's memory belongs to the open archive, so it must be copied into `text` before
    // this. Discarding closes the archive without writing anything to it.
    zip_discard(zip);
    return text;
  }

  // unzip -z shows escape as "^[" and CR LF as LF, and ends with a line end.
  std::string UnzipShows() { return e2e::RunProcess({"/usr/bin/unzip", "-zq", path_}, {}).out; }

  // Must stay above path_: members are initialized in order of declaration, and path_ is built
  // from this directory.
  e2e::TempDir temp_;
  std::string path_ = temp_ / "UPLOAD.ZIP";
  ArchiverOptions options_;
  // The commands tested through the helpers return 0 or 1, so -1 cannot pass for a result if no
  // command has run.
  int status_ = -1;
};

TEST_F(PkzipTest, DeletesOneMember) {
  // Both names are put in upper case before they are compared, so the lower-case request matches,
  // but the message gives the name as the archive stores it.
  EXPECT_EQ(Delete("readme.txt"), "Deleting: README.TXT\r\n");
  EXPECT_EQ(status_, 0);
  EXPECT_THAT(UnzipNames(), ElementsAre("GAME.EXE", "AD.TXT", "docs/ad.txt"));
  EXPECT_EQ(UnzipTest(), 0);
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The temporary file was made in this same directory. Finding the archive alone shows that it
  // was renamed over the old one and not left as a second file.
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP"));
}

// A process that rewrites private copies (tarnove-test) has PKZIP leave
// the flushing to it: the rewrites are the same, in place as before.
TEST_F(PkzipTest, RewritesUnflushedAreTheSame) {
  // The flag is global to the process, not part of the fixture, so a test that left it off would
  // change the ones after it. This also pins the default.
  ASSERT_TRUE(RewritesFlushed());
  SetRewritesFlushed(false);
  EXPECT_EQ(Delete("readme.txt"), "Deleting: README.TXT\r\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(Comment("Checked by the board\r\n"),
            "Comment of " + path_ + " replaced (22 bytes)\r\n");
  EXPECT_EQ(status_, 0);
  // Restores the flag for later tests. The checks since it was cleared are EXPECTs, which carry on
  // after a failure; an ASSERT there would return early and leave flushing off.
  SetRewritesFlushed(true);
  EXPECT_THAT(UnzipNames(), ElementsAre("GAME.EXE", "AD.TXT", "docs/ad.txt"));
  EXPECT_EQ(StoredComment(), "Checked by the board\r\n");
  EXPECT_EQ(UnzipTest(), 0);
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP", "comment.txt"));
}

// Each member's local record (header, data, data descriptor), as the file
// holds them, in the directory's order.
std::vector<std::string> MemberRecords(const std::string& path) {
  // A record runs from local_header_offset up to, but not including, record_end. Comparing these
  // slices compares raw bytes, so a header rewritten with equal meaning but different bytes would
  // still be caught.
  std::string bytes = e2e::ReadFile(path);
  UniqueFd fd = OpenFile(path, O_RDONLY);
  ArchiveProblem problem;
  std::optional<CentralDirectory> directory =
      ReadCentralDirectory(fd.get(), bytes.size(), &problem);
  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded here
  // and an empty list returned below. Callers that check the size of the list stop there.
  EXPECT_TRUE(directory) << problem.reason;
  std::vector<std::string> records;
  if (!directory) return records;
  for (const CentralEntry& entry : directory->entries) {
    records.push_back(
        bytes.substr(entry.local_header_offset, entry.record_end - entry.local_header_offset));
  }
  return records;
}

// The members kept come through unchanged, headers and data, whatever their
// method, the old ones that nothing here packs included.
TEST_F(PkzipTest, DeletionKeepsTheOtherMembersByteForByteWhateverTheirMethod) {
  testing_support::RawZip zip;
  // The data are never really packed by these methods: the entries just claim them. The test
  // therefore compares records and names and does not ask unzip to unpack anything.
  const uint16_t methods[] = {1, 2, 3, 4, 5, 6, 8, 0, 9, 12, 14, 98};
  for (size_t i = 0; i < std::size(methods); ++i) {
    std::string data = testing_support::RandomBytes(300 + 50 * i, static_cast<uint32_t>(i));
    testing_support::RawZip::Entry entry =
        testing_support::EntryFor("M" + std::to_string(i) + ".BIN", data, false);
    entry.method = methods[i];
    entry.uncompressed_size = 1000 + i;  // as if packed
    // AddMember returns where the local record landed, and the entry must hold that offset before
    // AddCentral writes the directory entry that points to it.
    entry.offset = zip.AddMember(entry, data);
    zip.AddCentral(entry);
    // Places AD.TXT after M0 to M5, so it is the seventh record, at index 6, with kept members on
    // both sides. The members behind it must move forward in the copy, which makes their directory
    // offsets change while their records do not.
    if (i == 5) {
      testing_support::RawZip::Entry ad =
          testing_support::EntryFor("AD.TXT", "visit our board", false);
      ad.offset = zip.AddMember(ad, "visit our board");
      zip.AddCentral(ad);
    }
  }
  e2e::WriteFile(path_, zip.Finish("the old comment"));
  std::vector<std::string> before = MemberRecords(path_);
  ASSERT_EQ(before.size(), std::size(methods) + 1);
  // Takes the doomed member out of the expected list: 12 methods and AD.TXT make 13 records, and
  // 12 must remain.
  before.erase(before.begin() + 6);  // AD.TXT

  EXPECT_EQ(Delete("AD.TXT"), "Deleting: AD.TXT\r\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(MemberRecords(path_), before);
  EXPECT_EQ(UnzipNames().size(), std::size(methods));
}

// What PKUNZIP passes, PKZIP changes: padded uploads, headers whose dates
// differ, extra-field padding.
TEST_F(PkzipTest, ChangesTheArchivesThatOtherReadersPass) {
  // Builds a three-member archive, letting `change` alter each entry before its local and central
  // headers are written. The cases alter fields of the local header alone, so the two headers
  // disagree.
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
  // The padding case puts 100 Ctrl-Z bytes after the end record, so that record is not at the end
  // of the file. The extra-field case uses two zero bytes, fewer than the four that the header of
  // one extra field takes.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"XMODEM padding", build([](testing_support::RawZip::Entry*) {}) + std::string(100, '\x1a')},
      {"dates that differ", build([](testing_support::RawZip::Entry* e) {
         // A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day: 5120
         // + 32 + 2 = 5154, which is 2 January 1990.
         e->local_dos_date = (10 << 9) | (1 << 5) | 2;
       })},
      {"extra-field padding",
       build([](testing_support::RawZip::Entry* e) { e->local_extra = std::string(2, '\0'); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WriteFile(path_, c.bytes);
    EXPECT_EQ(Delete("AD.TXT"), "Deleting: AD.TXT\r\n");
    // Works on the archive that Delete has just written, so the output of one rewrite has to be
    // acceptable input to the other.
    EXPECT_THAT(Comment("Checked\r\n"), HasSubstr("replaced"));
    EXPECT_EQ(status_, 0);
    EXPECT_THAT(UnzipNames(), ElementsAre("GAME.EXE", "README.TXT"));
    EXPECT_EQ(StoredComment(), "Checked\r\n");
    EXPECT_EQ(UnzipTest(), 0);
  }
}

TEST_F(PkzipTest, DeletesEveryMemberOfThatNameWhateverItsFolder) {
  // The name is compared without its folder, so docs/ad.txt matches as ad.txt and is reported that
  // way. The lines follow the order of the directory.
  EXPECT_EQ(Delete("AD.TXT"), "Deleting: AD.TXT\r\nDeleting: ad.txt\r\n");
  EXPECT_THAT(UnzipNames(), ElementsAre("GAME.EXE", "README.TXT"));
  EXPECT_EQ(UnzipTest(), 0);
}

TEST_F(PkzipTest, NeverDeletesTheLastMembers) {
  // Both members match, so the number of names found equals the number of entries and the command
  // refuses before any temporary file is made. Deleting one and keeping the other would not be an
  // acceptable outcome.
  testing_support::WriteZip(path_, {{"AD.TXT", "only ads"}, {"x/AD.TXT", "more ads"}});
  std::string before = e2e::ReadFile(path_);
  EXPECT_EQ(Delete("AD.TXT"), "PKZIP: Warning! Deleting AD.TXT would leave " + path_ +
                                  " without members; left unchanged\r\n");
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(e2e::ReadFile(path_), before);
  // No match is a different refusal from matching everything: it has its own message, and is
  // decided before the check for an archive left empty.
  EXPECT_THAT(Delete("NOTHERE.TXT"), HasSubstr("No member NOTHERE.TXT"));
  EXPECT_EQ(e2e::ReadFile(path_), before);
}

TEST_F(PkzipTest, AnArchiveThatCannotBeOpenedIsLeftUntouched) {
  // Both inputs are regular files, so OpenPlace accepts them and the refusal has to come from
  // reading them as archives.
  for (const std::string& bytes :
       {std::string("not an archive"), testing_support::FullOverlapBomb(2)}) {
    e2e::WriteFile(path_, bytes);
    EXPECT_THAT(Delete("AD.TXT"), HasSubstr("; left unchanged\r\n"));
    EXPECT_EQ(status_, 1);
    EXPECT_THAT(Comment("new"), HasSubstr("; left unchanged\r\n"));
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(e2e::ReadFile(path_), bytes);
  }
  // comment.txt comes from the Comment helper; no temporary copy may be left after the failures.
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP", "comment.txt"));
}

TEST_F(PkzipTest, CommentIsStoredByteForByte) {
  // ANSI colours and CP437 box drawing, as BBS comments are, ended by the
  // Ctrl-Z that DOS editors write.
  std::string art =
      "\x1b[1;33m\xc9\xcd\xcd\xbb Tarnove BBS \xb0\xb1\xb2\xdb\x1b[0m\r\n"
      "\x1b[36m\xc8\xcd\xcd\xbc 2400 baud \x01\x02\r\n";
  // The Ctrl-Z is added to the input but the count expected is art.size(), since the one final
  // Ctrl-Z is dropped before the comment is measured or stored.
  EXPECT_EQ(Comment(art + "\x1a"),
            "Comment of " + path_ + " replaced (" + std::to_string(art.size()) + " bytes)\r\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(StoredComment(), art);
  EXPECT_EQ(UnzipShows(),
            "^[[1;33m\xc9\xcd\xcd\xbb Tarnove BBS \xb0\xb1\xb2\xdb^[[0m\n"
            "^[[36m\xc8\xcd\xcd\xbc 2400 baud \x01\x02\n");
  EXPECT_EQ(UnzipTest(), 0);
  // Checks the mode on this path too: a replaced comment also means a new file renamed into place,
  // which would otherwise have the temporary file's own mode.
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A second comment replaces the first, and an empty one removes it.
  Comment("short \x1a inner Ctrl-Z kept");
  // A Ctrl-Z is dropped only as the very last byte. This text ends in "kept", so the one in the
  // middle is data.
  EXPECT_EQ(StoredComment(), "short \x1a inner Ctrl-Z kept");
  EXPECT_EQ(UnzipShows(), "short \x1a inner Ctrl-Z kept\n");
  Comment("");
  // An empty comment is valid input: the end record gets a length of zero and no text after it.
  EXPECT_EQ(StoredComment(), "");
  EXPECT_EQ(UnzipShows(), "");
  EXPECT_EQ(UnzipTest(), 0);
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP", "comment.txt"));
}

// Runs `argv` in `dir` and returns its standard output.
std::string RunIn(const std::string& dir, const std::vector<std::string>& argv) {
  // Running inside `dir` lets the tools be given bare file names, so the members are stored
  // without a folder.
  e2e::ProcessOptions options;
  options.cwd = dir;
  e2e::ProcessResult result = e2e::RunProcess(argv, options);
  // The failure is recorded but the output still returned; a caller that gets nothing usable is
  // stopped by its own checks.
  EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
  return result.out;
}

// Whatever made the archive, and whatever it holds besides its members,
// deleting one member leaves every other member's local record byte for
// byte, the stub and the comment as they were, and an archive that
// Info-ZIP, 7-Zip and PKUNZIP all pass.
TEST_F(PkzipTest, DeletionKeepsEveryOtherRecordOfEveryKindOfArchive) {
  // Lies inside temp_, so the listing at the end of every case has "files" beside the archive.
  std::string files = temp_ / "files";
  e2e::MakeDirectories(files);
  e2e::WriteFile(files + "/GAME.EXE", testing_support::RandomBytes(5000, 3));
  e2e::WriteFile(files + "/AD.TXT", "visit our board\r\n");
  e2e::WriteFile(files + "/README.TXT", testing_support::TextBytes(30000, 4));
  // Builds the variants by hand. AD.TXT, at index 1, is stored and the other two deflated, so each
  // archive mixes both methods. A stub given here is appended first, so the offsets AddMember
  // returns already count it, unlike a stub put in front of the finished bytes.
  auto raw = [](bool descriptor, bool zip64, const std::string& stub, const std::string& comment) {
    testing_support::RawZip zip;
    if (!stub.empty()) zip.Append(stub);
    const char* names[] = {"GAME.EXE", "AD.TXT", "README.TXT"};
    std::string datas[] = {testing_support::RandomBytes(5000, 3), "visit our board\r\n",
                           testing_support::TextBytes(30000, 4)};
    for (size_t i = 0; i < 3; ++i) {
      testing_support::RawZip::Entry entry = testing_support::EntryFor(names[i], datas[i], i != 1);
      entry.descriptor = descriptor;
      entry.zip64 = zip64;
      entry.offset = zip.AddMember(entry, i != 1 ? testing_support::Deflate(datas[i]) : datas[i]);
      zip.AddCentral(entry);
    }
    return zip.Finish(comment, zip64);
  };
  const std::string stub = "MZ" + testing_support::RandomBytes(3000, 5);
  // `make` is a function, not ready bytes, because several cases have a tool write to path_
  // itself. Each must run in its own turn of the loop, after the previous archive is gone.
  struct Case {
    const char* name;
    std::function<std::string()> make;
  } cases[] = {
      {"libzip, deflated",
       [&] {
         testing_support::WriteZip(path_, {{"GAME.EXE", testing_support::RandomBytes(5000, 3)},
                                           {"AD.TXT", "visit our board"},
                                           {"README.TXT", testing_support::TextBytes(30000, 4)}});
         return e2e::ReadFile(path_);
       }},
      {"libzip, stored, with a comment",
       [&] {
         testing_support::WriteZip(path_,
                                   {{"GAME.EXE", testing_support::RandomBytes(5000, 3), true},
                                    {"AD.TXT", "visit our board", true},
                                    {"README.TXT", testing_support::TextBytes(30000, 4), true}},
                                   "\x1b[1;33mThe Other BBS\x1b[0m\r\n");
         return e2e::ReadFile(path_);
       }},
      {"Info-ZIP zip",
       [&] {
         RunIn(files, {"/usr/bin/zip", "-q", "-X", path_, "GAME.EXE", "AD.TXT", "README.TXT"});
         return e2e::ReadFile(path_);
       }},
      {"Info-ZIP zip to a pipe (data descriptors)",
       [&] {
         return RunIn(files, {"/usr/bin/zip", "-q", "-", "GAME.EXE", "AD.TXT", "README.TXT"});
       }},
      {"Info-ZIP zip -fz (Zip64 end records)",
       [&] {
         RunIn(files, {"/usr/bin/zip", "-q", "-fz", path_, "GAME.EXE", "AD.TXT", "README.TXT"});
         return e2e::ReadFile(path_);
       }},
      {"7-Zip",
       [&] {
         RunIn(files, {"/usr/bin/7zz", "a", "-tzip", "-bso0", "-bsp0", path_, "GAME.EXE", "AD.TXT",
                       "README.TXT"});
         return e2e::ReadFile(path_);
       }},
      {"data descriptors", [&] { return raw(true, false, "", ""); }},
      {"Zip64 sizes and end records", [&] { return raw(false, true, "", "a comment"); }},
      {"a self-extractor's stub", [&] { return raw(false, false, stub, ""); }},
      {"a stub whose offsets were not adjusted",
       [&] { return stub + raw(true, false, "", "a comment"); }},
      {"padding after the end record",
       [&] { return raw(false, false, "", "a comment") + std::string(90, '\x1a'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // zip and 7-Zip add to an archive that already exists, so the last case's file must be removed
    // or its members would be mixed into this one.
    std::remove(path_.c_str());
    std::string bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    // Some cases only return their bytes and never touch path_, so the file is written for all of
    // them alike.
    e2e::WriteFile(path_, bytes);
    UniqueFd fd = OpenFile(path_, O_RDONLY);
    ArchiveProblem problem;
    std::optional<CentralDirectory> old = ReadCentralDirectory(fd.get(), bytes.size(), &problem);
    ASSERT_TRUE(old) << problem.reason;
    std::vector<std::string> before = MemberRecords(path_);
    ASSERT_EQ(before.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // Entries and records share the same order, and one member alone has this name, so index i
      // is still right when the erase happens. The loop walks old->entries, which the erase does
      // not change.
      if (old->entries[i].raw_name == "AD.TXT") before.erase(before.begin() + i);
    }

    EXPECT_EQ(Delete("ad.txt"), "Deleting: AD.TXT\r\n");
    EXPECT_EQ(status_, 0);
    std::string after = e2e::ReadFile(path_);
    std::vector<std::string> records = MemberRecords(path_);
    // Compares with == inside EXPECT_TRUE so that a failure prints the number of records instead
    // of tens of thousands of raw bytes.
    EXPECT_TRUE(records == before) << records.size() << " records";
    EXPECT_EQ(after.substr(0, old->stub_size), bytes.substr(0, old->stub_size));
    // Must be opened again: the rename put a new file under this name, while the earlier
    // descriptor still refers to the old archive.
    fd = OpenFile(path_, O_RDONLY);
    std::optional<CentralDirectory> now = ReadCentralDirectory(fd.get(), after.size(), &problem);
    ASSERT_TRUE(now) << problem.reason;
    EXPECT_EQ(now->end.comment, old->end.comment);
    EXPECT_EQ(now->end.zip64, old->end.zip64);
    // Offsets in the copy must be true file positions, even in the case whose stub was put in
    // front without adjusting them.
    EXPECT_EQ(now->end.offset_shift, 0u);
    std::ostringstream report;
    // The copy is also unpacked and tested by three separate readers, since matching records alone
    // would not prove that the new directory points at them.
    EXPECT_EQ(TestArchive(path_, options_, report), 0) << report.str();
    EXPECT_EQ(UnzipTest(), 0);
    EXPECT_EQ(e2e::RunProcess({"/usr/bin/7zz", "t", "-bso0", "-bse0", "-bsp0", path_}, {}).status,
              0);
    EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP", "files"));
  }
}

// A stub ending in the first bytes of a central header, which only the
// following local header's bytes complete (its lengths are the next
// member's size and name length): with README.TXT's, 65,520 bytes deflated
// to a few, the header runs past the file; with SECOND.TXT's, once
// README.TXT is deleted, it would fit, and PKUNZIP would refuse the copy.
// PKZIP -d reads every copy back before it puts it in place, so the
// archive stays as it was.
TEST_F(PkzipTest, ACopyThatWouldNotReadBackIsNeverPutInPlace) {
  testing_support::RawZip zip;
  // The false header starts at offset 2 and the first local header at 8, so its name, extra and
  // comment lengths fall on that header's size and name length. With README.TXT it claims 46 +
  // 65520 + 0 + 10 = 65576 bytes, past the end of the file. With SECOND.TXT it claims 46 + 6 + 0 +
  // 10 = 62, ending at offset 64, inside the copy.
  zip.Append(std::string("MZ") + "PK\x01\x02" + "xx");
  for (const auto& [name, data] :
       {std::pair<std::string, std::string>{"README.TXT", std::string(65520, 'r')},
        {"SECOND.TXT", "second"}}) {
    testing_support::RawZip::Entry entry = testing_support::EntryFor(name, data, true);
    entry.offset = zip.AddMember(entry, testing_support::Deflate(data));
    zip.AddCentral(entry);
  }
  std::string bytes = zip.Finish();
  e2e::WriteFile(path_, bytes);
  std::ostringstream report;
  // Shows that the original passes before the change, so the refusal below is due to the copy and
  // not to the archive given.
  ASSERT_EQ(TestArchive(path_, options_, report), 0) << report.str();
  EXPECT_EQ(Delete("README.TXT"),
            "PKZIP: Warning! " + path_ + " could not be rewritten; left unchanged\r\n");
  EXPECT_EQ(status_, 1);
  // The copy was written in full before the check refused it. The old bytes survive because the
  // rename comes after the check, and the listing below shows that the copy was unlinked.
  EXPECT_EQ(e2e::ReadFile(path_), bytes);
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP"));
}

// The door gives every upload the same comment: one that has it already is
// not written again.
TEST_F(PkzipTest, TheSameCommentLeavesTheFileAsItIs) {
  Comment("Checked by Tarnove\r\n");
  // The padding makes a rewrite visible: replacing the comment does not copy what follows the old
  // one, so these 40 bytes survive only if the file is left alone.
  e2e::WriteFile(path_, e2e::ReadFile(path_) + std::string(40, '\x1a'));  // and padded
  std::string bytes = e2e::ReadFile(path_);
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // The input is 21 bytes, but the final Ctrl-Z is dropped before the comparison, leaving the 20
  // that the archive already holds.
  EXPECT_EQ(Comment("Checked by Tarnove\r\n\x1a"),
            "Comment of " + path_ + " unchanged (20 bytes)\r\n");
  EXPECT_EQ(status_, 0);
  struct stat after;
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // The same inode rules out a replacement by rename, and the same modification time, down to
  // nanoseconds, rules out a write in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(e2e::ReadFile(path_), bytes);
  EXPECT_THAT(e2e::ListDirectory(temp_.path()), ElementsAre("UPLOAD.ZIP", "comment.txt"));
  // Another comment is written as before.
  EXPECT_THAT(Comment("Checked again\r\n"), HasSubstr(" replaced (15 bytes)"));
}

TEST_F(PkzipTest, CommandLines) {
  std::ostringstream out, err;
  CommandIo io{out, err, 0};
  // Goes through the argument parsing that the other tests skip. A missing member name is a usage
  // error, with status 2 instead of the 1 of a command that ran and failed.
  EXPECT_EQ(RunPkzip({"-d", path_}, io), 2);
  EXPECT_THAT(err.str(), HasSubstr("Usage"));
  EXPECT_EQ(RunPkzip({"-D", path_, "ad.txt"}, io), 0);
  // The whole of `out` is compared, so this also shows that the usage text above went to `err`
  // alone. The upper-case -D was taken as -d.
  EXPECT_EQ(out.str(), "Deleting: AD.TXT\r\nDeleting: ad.txt\r\n");
  EXPECT_EQ(RunPkzip({"-x", path_}, io), 2);
}

}  // namespace
}  // namespace tarnove
