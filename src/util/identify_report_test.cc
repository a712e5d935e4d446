// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/identify_report.h"

#include <gtest/gtest.h>

namespace tarnove {
namespace {

// Holds the report's writer and parser to each other and to literal lines. The round trip alone
// would miss a change made to both halves alike, so exact strings pin the padding and the end
// line. The second test feeds the parser lines that must not be taken for files.
TEST(IdentifyReportTest, LinesReadBackAsWritten) {
  struct Case {
    std::string name, kind, reason;
  };
  for (const Case& c : {Case{"GAME.ZIP", "ZIP", ""}, Case{"A.LZH", "LHA", ""},
                        Case{"LONGNAME.RAR", "RAR 1.4", ""}, Case{"README", kNoArchiveKind, ""},
                        Case{"X~1.7Z", kUnreadableKind, "cannot be opened: Permission denied"}}) {
    SCOPED_TRACE(c.name);
    std::string line = IdentifiedLine(c.name, c.kind, c.reason);
    // Checked apart because the parser trims line ends and would accept a line without them.
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    std::optional<IdentifiedFile> file = ParseIdentifiedLine(line);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->name, c.name);
    // In the "?" case this also shows that the reason is cut off the kind.
    EXPECT_EQ(file->kind, c.kind);
  }
  // Five characters of name, seven blanks of padding and the separating blank: eight blanks in
  // all.
  EXPECT_EQ(IdentifiedLine("A.ARJ", "ARJ"), "A.ARJ        ARJ\r\n");
}

TEST(IdentifyReportTest, TheEndLineAndOtherLinesNameNoFile) {
  EXPECT_EQ(IdentifiedEndLine(3), "UNPACK: 3 file(s) identified\r\n");
  EXPECT_TRUE(IsIdentifiedEndLine("UNPACK: 3 file(s) identified"));
  // A count of 0 still makes an end line, and its CR LF does not hinder the match.
  EXPECT_TRUE(IsIdentifiedEndLine(IdentifiedEndLine(0)));
  // These fail for different reasons: "NAMEONLY" has no blank, while the last two have a colon in
  // their first word.
  for (const char* line : {"UNPACK: 3 file(s) identified", "", "   ", "NAMEONLY",
                           "UNPACK: Warning! *.* cannot be searched: No such file or directory",
                           "tarnove-cmd: UNPACK is not available: no module"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseIdentifiedLine(line).has_value());
  }
  EXPECT_FALSE(IsIdentifiedEndLine("UNPACK: Warning! *.* cannot be searched"));
}

}  // namespace
}  // namespace tarnove
