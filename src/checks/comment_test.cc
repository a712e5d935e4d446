// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/comment.h"

#include <gtest/gtest.h>

#include <string>

#include "checks/testing/check_fixture.h"

namespace tarnove {
namespace {

using namespace testing_support;

TEST(ReplaceCommentTest, NoCommentFileNoStep) {
  CheckRun t;
  ReplaceComment(t.s);
  EXPECT_TRUE(t.Commands().empty());
  EXPECT_TRUE(t.s.StatusBuffer.empty());
}

TEST(ReplaceCommentTest, RunsPkzipWithTheCommentFileAsInput) {
  CheckRun t;
  t.s.settings.CommentFile = "C:\\BBS\\COMMENT.TXT";  // missing: DONE all the same
  ReplaceComment(t.s);
  EXPECT_EQ(t.Commands(), Lines{"PKZIP -z NEWFILE.ZIP < C:\\BBS\\COMMENT.TXT"});
  EXPECT_EQ(t.Segments(), (Lines{Segment(15, "Remove Comments --=> ", 0), Segment(10, "DONE", 1)}));
  EXPECT_FALSE(t.s.archive.ArchiveFailed);
}

// The end of a ZIP: its end record (no members) and `comment`.
std::string EndRecord(const std::string& comment) {
  std::string record("PK\x05\x06", 4);
  record += std::string(16, '\0');
  record += static_cast<char>(comment.size() & 0xff);
  record += static_cast<char>(comment.size() >> 8);
  return record + comment;
}

// An upload that already carries the board's comment is left as it is,
// with the same heading and DONE; any other, or one the door cannot be
// sure of, goes to PKZIP -z as before.
TEST(ReplaceCommentTest, NoPkzipWhenTheUploadCarriesTheBoardsComment) {
  const std::string kBoard = "Checked by the board\r\n";
  const std::string kLong(0xffff + 10, 'x');
  struct Case {
    const char* name;
    std::string comment_file;
    std::string upload;
    bool changed = false;  // the upload is no longer the file its checks began with
    bool skipped;
  } cases[] = {
      {"the board's comment", kBoard, "PK data" + EndRecord(kBoard), false, true},
      {"the comment file's final Ctrl-Z is not PKZIP's", kBoard + "\x1a",
       "PK data" + EndRecord(kBoard), false, true},
      {"a comment file past the limit, cut", kLong, "PK data" + EndRecord(kLong.substr(0, 0xffff)),
       false, true},
      {"another comment", kBoard, "PK data" + EndRecord("Uploaded elsewhere"), false, false},
      {"the board's comment at the end of a longer one", kBoard,
       "PK data" + EndRecord("Uploaded elsewhere " + kBoard), false, false},
      {"no comment", kBoard, "PK data" + EndRecord(""), false, false},
      {"an empty comment file and no comment", "", "PK data" + EndRecord(""), false, true},
      {"an empty comment file and a comment", "", "PK data" + EndRecord("old"), false, false},
      {"the upload shorter than the record", kBoard, kBoard, false, false},
      {"the upload changed meanwhile", kBoard, "PK data" + EndRecord(kBoard), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun t;
    t.s.settings.CommentFile = "C:\\BBS\\COMMENT.TXT";
    t.fake.files.AddFile("C:\\BBS\\COMMENT.TXT", c.comment_file);
    t.fake.files.AddFile("NEWFILE.ZIP", c.upload);
    t.s.archive.identity = t.fake.files.Identity("NEWFILE.ZIP");
    if (c.changed) t.fake.files.AddFile("NEWFILE.ZIP", c.upload);
    ReplaceComment(t.s);
    if (c.changed) {
      // Not taken for the board's: left alone as before, by ReplaceUpload.
      EXPECT_TRUE(t.Commands().empty());
      EXPECT_TRUE(t.s.archive.upload_changed);
      continue;
    }
    EXPECT_EQ(t.Commands(),
              c.skipped ? Lines{} : Lines{"PKZIP -z NEWFILE.ZIP < C:\\BBS\\COMMENT.TXT"});
    EXPECT_EQ(t.Segments(),
              (Lines{Segment(15, "Remove Comments --=> ", 0), Segment(10, "DONE", 1)}));
    EXPECT_FALSE(t.s.archive.ArchiveFailed);
  }
}

}  // namespace
}  // namespace tarnove
