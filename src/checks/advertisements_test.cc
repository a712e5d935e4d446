#include "checks/advertisements.h"

#include <gtest/gtest.h>

#include "checks/testing/check_fixture.h"

namespace tarnove {
namespace {

using namespace testing_support;

TEST(RemoveAdvertisementsTest, Table) {
  struct Case {
    const char* name;
    Lines ads;            // AdList entries 1 to AdCount
    std::string members;  // the MemberListFile
    Lines removed;        // the entries deleted, in order
  } cases[] = {
      {"no ads configured", {}, "AD.TXT\r\nREADME.TXT\r\n", {}},
      {"one ad among the members", {"AD.TXT"}, "README.TXT\r\nAD.TXT\r\nGAME.EXE\r\n", {"AD.TXT"}},
      {"an entry given twice is deleted once", {"AD.TXT", "AD.TXT"}, "AD.TXT\r\n", {"AD.TXT"}},
      {"a name on two lines is deleted twice",
       {"AD.TXT"},
       "AD.TXT\r\nAD.TXT\r\n",
       {"AD.TXT", "AD.TXT"}},
      {"empty and blank member lines are skipped; an empty entry never matches",
       {"", "BBS.NFO"},
       "\r\n   \r\nBBS.NFO\r\n",
       {"BBS.NFO"}},
      {"a lower-case member matches", {"BBS.NFO"}, "  bbs.nfo \r\n", {"BBS.NFO"}},
      {"inner blanks and a trailing tab prevent a match",
       {"MY AD.TXT", "AD.TXT"},
       "MY  AD.TXT\r\nAD.TXT\t\r\n",
       {}},
      {"members in the order of the file, each with its first matching entry",
       {"B.TXT", "A.TXT"},
       "A.TXT\r\nB.TXT\r\n",
       {"A.TXT", "B.TXT"}},
      {"an empty member list", {"AD.TXT"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun t;
    t.s.AdCount = static_cast<int>(c.ads.size());
    t.s.AdList = {""};
    t.s.AdList.insert(t.s.AdList.end(), c.ads.begin(), c.ads.end());
    t.fake.files.AddFile(kMemberList, c.members);
    RemoveAdvertisements(t.s);
    Lines commands, log;
    for (const std::string& entry : c.removed) {
      commands.push_back("PKZIP -d NEWFILE.ZIP " + entry);
      log.push_back("        " + entry + " Removed From NEWFILE.ZIP");
    }
    EXPECT_EQ(t.Commands(), commands);
    EXPECT_EQ(t.LogLines(), log);
    EXPECT_EQ(t.Segments(),
              (Lines{Segment(15, "Remove BBS Ads ---=> ", 0), Segment(10, "DONE", 1)}));
    EXPECT_FALSE(t.s.ArchiveFailed);
    EXPECT_EQ(t.fake.files.Content(kMemberList), c.members);  // read, never changed
  }
}

}  // namespace
}  // namespace tarnove
