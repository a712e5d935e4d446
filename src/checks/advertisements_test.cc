// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/advertisements.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "checks/testing/check_fixture.h"
#include "text/text.h"

namespace tarnove {
namespace {

using namespace testing_support;

constexpr char kDelete[] = "PKZIP -d NEWFILE.ZIP ";
constexpr char kList[] = "PKUNZIP -v NEWFILE.ZIP > C:\\BBS\\DATETEST.001";

// A member line of the verbose listing, laid out as PKUNZIP -v lays it out.
std::string ListingLine(const std::string& name) {
  return "    120  DeflatN     80  33%  06-15-21  12:00  1a2b3c4d ---  " + std::string(8, ' ') +
         name;
}

// NEWFILE.ZIP as the outside programs see it: PKZIP -d deletes every member
// of the name unless that would leave none (as the archive module does),
// PKUNZIP -v lists what is left.
struct FakeArchive {
  explicit FakeArchive(CheckRun& t, Lines members_in) : members(std::move(members_in)) {
    t.program = [this, &t](const std::string& line) {
      if (line.rfind(kDelete, 0) == 0) {
        const std::string name = line.substr(sizeof kDelete - 1);
        Lines left;
        for (const std::string& m : members) {
          if (m != name) left.push_back(m);
        }
        // A removal replaces the file, as the archiver's rename does.
        if (!left.empty() && left != members) t.fake.files.AddFile("NEWFILE.ZIP", "PK less");
        if (!left.empty()) members = left;
      } else if (line == kList) {
        std::string listing = "Searching ZIP: NEWFILE.ZIP\r\n\r\n";
        for (const std::string& m : members) listing += ListingLine(m) + "\r\n";
        if (listed) t.fake.files.AddFile(kDateList, listing);
      }
    };
  }
  Lines members;
  bool listed = true;  // false: the lister writes nothing
};

TEST(RemoveAdvertisementsTest, Table) {
  struct Case {
    const char* name;
    Lines ads;            // AdList entries 1 to AdCount
    std::string members;  // the MemberListFile
    Lines removed;        // the entries deleted, in order
    Lines logged;         // the entries logged as removed
    bool changes = true;  // a deletion removes a member, so the file is replaced
  } cases[] = {
      {"no ads configured", {}, "AD.TXT\r\nREADME.TXT\r\n", {}, {}},
      {"one ad among the members",
       {"AD.TXT"},
       "README.TXT\r\nAD.TXT\r\nGAME.EXE\r\n",
       {"AD.TXT"},
       {"AD.TXT"}},
      {"an entry given twice is deleted once",
       {"AD.TXT", "AD.TXT"},
       "README.TXT\r\nAD.TXT\r\n",
       {"AD.TXT"},
       {"AD.TXT"}},
      {"a name on two lines is deleted twice, and logged once: the second deletes nothing",
       {"AD.TXT"},
       "README.TXT\r\nAD.TXT\r\nAD.TXT\r\n",
       {"AD.TXT", "AD.TXT"},
       {"AD.TXT"}},
      {"empty and blank member lines are skipped; an empty entry never matches",
       {"", "BBS.NFO"},
       "README.TXT\r\n\r\n   \r\nBBS.NFO\r\n",
       {"BBS.NFO"},
       {"BBS.NFO"}},
      {"a lower-case member matches",
       {"BBS.NFO"},
       "README.TXT\r\n  bbs.nfo \r\n",
       {"BBS.NFO"},
       {"BBS.NFO"}},
      {"inner blanks and a trailing tab prevent a match",
       {"MY AD.TXT", "AD.TXT"},
       "MY  AD.TXT\r\nAD.TXT\t\r\n",
       {},
       {}},
      {"members in the order of the file, each with its first matching entry",
       {"B.TXT", "A.TXT"},
       "README.TXT\r\nA.TXT\r\nB.TXT\r\n",
       {"A.TXT", "B.TXT"},
       {"A.TXT", "B.TXT"}},
      {"an empty member list", {"AD.TXT"}, "", {}, {}},
      {"the only member is kept, so nothing is logged",
       {"BBSAD.TXT"},
       "BBSAD.TXT\r\n",
       {"BBSAD.TXT"},
       {},
       false},
  };
  // Without the upload's identity (the tester's copy) and with it (the
  // door's): an upload still the very file after the deletions lost
  // nothing, and is not listed again.
  for (const Case& c : cases) {
    for (bool identity : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (identity ? ", identity taken" : ""));
      CheckRun t;
      if (identity) t.s.archive.identity = t.fake.files.Identity("NEWFILE.ZIP");
      t.s.settings.AdCount = static_cast<int>(c.ads.size());
      t.s.settings.AdList = {""};
      t.s.settings.AdList.insert(t.s.settings.AdList.end(), c.ads.begin(), c.ads.end());
      t.fake.files.AddFile(kMemberList, c.members);
      Lines members;
      for (const std::string& line : SplitLines(c.members)) {
        std::string name = UpperCase(Trim(line));
        if (!name.empty()) members.push_back(name);
      }
      FakeArchive archive(t, members);
      RemoveAdvertisements(t.s);
      Lines commands, log;
      for (const std::string& entry : c.removed) commands.push_back(kDelete + entry);
      // One listing after the deletions, unless the file shows none removed.
      if (!c.removed.empty() && (c.changes || !identity)) commands.push_back(kList);
      for (const std::string& entry : c.logged) {
        log.push_back("        " + entry + " Removed From NEWFILE.ZIP");
      }
      EXPECT_EQ(t.Commands(), commands);
      EXPECT_EQ(t.LogLines(), log);
      EXPECT_EQ(t.Segments(),
                (Lines{Segment(15, "Remove BBS Ads ---=> ", 0), Segment(10, "DONE", 1)}));
      EXPECT_FALSE(t.s.archive.ArchiveFailed);
      EXPECT_EQ(t.fake.files.Content(kMemberList), c.members);  // read, never changed
      // A listing whose members came is kept for the date check, as the
      // archive stays as it was listed; none is kept without a listing.
      EXPECT_EQ(t.fake.files.Exists(kDateList), t.s.archive.dates_listed);
      if (commands.empty() || commands.back() != kList) {
        EXPECT_FALSE(t.s.archive.dates_listed);
      }
    }
  }
}

TEST(RemoveAdvertisementsTest, ListingWithoutMembersProvesNoRemoval) {
  CheckRun t;
  t.s.settings.AdCount = 1;
  t.s.settings.AdList = {"", "AD.TXT"};
  t.fake.files.AddFile(kMemberList, "README.TXT\r\nAD.TXT\r\n");
  FakeArchive archive(t, {"README.TXT", "AD.TXT"});
  archive.listed = false;
  RemoveAdvertisements(t.s);
  EXPECT_EQ(t.Commands(), (Lines{std::string(kDelete) + "AD.TXT", kList}));
  EXPECT_EQ(t.LogLines(), Lines{});
  EXPECT_FALSE(t.fake.files.Exists(kDateList));
}

}  // namespace
}  // namespace tarnove
