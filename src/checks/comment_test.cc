#include "checks/comment.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnove
