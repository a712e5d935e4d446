// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tarnove {
namespace {

// A fresh host directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "dospath_test_XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

  // Creates a file (or, for a name ending in "/", a directory) below the root.
  void Add(const std::string& name, const std::string& content = "") const {
    if (!name.empty() && name.back() == '/') {
      std::filesystem::create_directories(path_ + "/" + name);
      return;
    }
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
    FILE* file = std::fopen((path_ + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }

 private:
  std::string path_;
};

std::map<std::string, std::string> ViewOf(const std::string& dir) {
  int error = 0;
  auto entries = ReadDosView(dir, &error);
  EXPECT_TRUE(entries.has_value()) << dir << ": " << error;
  std::map<std::string, std::string> view;
  if (entries) {
    for (const DosEntry& entry : *entries) view[entry.host_name] = entry.dos_name;
  }
  return view;
}

DriveLookup DrivesTo(const std::string& c_dir) {
  return [c_dir](char drive) { return drive == 'C' ? c_dir : std::string(); };
}

TEST(DosPathTest, ViewNamesEveryEntry) {
  struct Case {
    std::vector<std::string> host_names;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {{"README.TXT", "readme.txt", "Readme.Txt"},
       {{"README.TXT", "README.TXT"},
        {"Readme.Txt", "README~1.TXT"},
        {"readme.txt", "README~2.TXT"}}},
      {{".evil.zip", "game.zip"}, {{".evil.zip", "EVIL~1.ZIP"}, {"game.zip", "GAME.ZIP"}}},
      {{"Tarnove-Config", "archive.tar.gz", "my file.zip", "a>b;c.zip"},
       {{"Tarnove-Config", "TARNOV~1"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"my file.zip", "MYFILE~1.ZIP"},
        {"a>b;c.zip", "ABC~1.ZIP"}}},
      {{"+++", ".profile", "FOO.", "\xC3\xA9t\xC3\xA9.txt", "x.+++"},
       {{"+++", "_~1"},
        {".profile", "_~1.PRO"},
        {"FOO.", "FOO~1"},
        {"\xC3\xA9t\xC3\xA9.txt", "T~1.TXT"},
        {"x.+++", "X~1"}}},
      // A host name that looks like an alias keeps it; the alias moves on.
      {{"LONGNA~1.TXT", "long name.txt"},
       {{"LONGNA~1.TXT", "LONGNA~1.TXT"}, {"long name.txt", "LONGNA~2.TXT"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& name : c.host_names) dir.Add(name);
    EXPECT_EQ(ViewOf(dir.path()), c.expected) << c.host_names.front();
  }
}

TEST(DosPathTest, AliasNumbersShortenTheName) {
  TempDir dir;
  for (int i = 1; i <= 12; ++i) dir.Add("longname_" + std::to_string(100 + i) + ".txt");
  auto view = ViewOf(dir.path());
  EXPECT_EQ(view["longname_101.txt"], "LONGNA~1.TXT");
  EXPECT_EQ(view["longname_109.txt"], "LONGNA~9.TXT");
  EXPECT_EQ(view["longname_110.txt"], "LONGN~10.TXT");
  EXPECT_EQ(view["longname_112.txt"], "LONGN~12.TXT");
}

// Every name the view shows, in any case (unless that spelling is another
// host name, which the exact match takes first), finds the entry it shows; even
// when thousands of names share one alias prefix and two prefix groups meet
// once the numbers grow.
TEST(DosPathTest, ViewNamesResolveToTheirEntries) {
  TempDir dir;
  std::vector<std::string> names = {"README.TXT",   "readme.txt",  "Readme.Txt", ".evil.zip",
                                    "EVIL~1.ZIP.x", "my file.zip", "a>b;c",      "Mixed.Case",
                                    "hidden",       ".hidden",     "sub dir",    "LONGNA~3.TXT"};
  for (int i = 0; i < 300; ++i) names.push_back("longname_" + std::to_string(i) + ".txt");
  for (int i = 0; i < 40; ++i) names.push_back("longnb_" + std::to_string(i) + ".txt");
  for (const std::string& name : names) dir.Add(name);
  dir.Add("subdir.long/");

  int error = 0;
  auto entries = ReadDosView(dir.path(), &error);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), names.size() + 1);
  std::set<std::string> seen;
  for (const DosEntry& entry : *entries) {
    EXPECT_TRUE(IsValid83Name(entry.dos_name)) << entry.host_name << " -> " << entry.dos_name;
    EXPECT_TRUE(seen.insert(entry.dos_name).second) << "duplicate " << entry.dos_name;
    std::string lower = entry.dos_name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& asked : {entry.dos_name, lower}) {
      if (asked == lower && std::count(names.begin(), names.end(), lower)) continue;
      EXPECT_EQ(ToHostPath("C:\\" + asked, DrivesTo(dir.path())),
                dir.path() + "/" + entry.host_name)
          << asked;
    }
  }
}

TEST(DosPathTest, ViewDoesNotFollowLinks) {
  TempDir dir;
  dir.Add("target.zip", "12345");
  dir.Add("realdir/");
  ASSERT_EQ(symlink("target.zip", (dir.path() + "/link.zip").c_str()), 0);
  ASSERT_EQ(symlink("realdir", (dir.path() + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/x", (dir.path() + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);

  int error = 0;
  auto entries = ReadDosView(dir.path(), &error);
  ASSERT_TRUE(entries.has_value());
  std::map<std::string, DosEntry> by_name;
  for (const DosEntry& entry : *entries) by_name[entry.dos_name] = entry;
  ASSERT_EQ(by_name.size(), 6u);
  EXPECT_TRUE(by_name["TARGET.ZIP"].is_regular);
  EXPECT_EQ(by_name["TARGET.ZIP"].size, 5u);
  EXPECT_TRUE(by_name["REALDIR"].is_directory);
  for (const char* link : {"LINK.ZIP", "DIRLINK", "DANGLING"}) {
    EXPECT_TRUE(by_name[link].is_link) << link;
    EXPECT_FALSE(by_name[link].is_regular) << link;
    EXPECT_FALSE(by_name[link].is_directory) << link;
  }
  EXPECT_FALSE(by_name["FIFO"].is_regular);
  EXPECT_FALSE(by_name["FIFO"].is_link);
}

TEST(DosPathTest, ViewOfMissingDirectoryFails) {
  TempDir dir;
  dir.Add("file");
  int error = 0;
  EXPECT_FALSE(ReadDosView(dir.path() + "/missing", &error).has_value());
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(ReadDosView(dir.path() + "/file", &error).has_value());
  EXPECT_EQ(error, ENOTDIR);
}

TEST(DosPathTest, ToHostPath) {
  TempDir dir;
  dir.Add("Tarnove-Config/");
  dir.Add("hold/");
  dir.Add("HOLD.ZIP");
  dir.Add("upload/.evil.zip");
  dir.Add("upload/Game.Zip");
  dir.Add("upload/game.zip");
  dir.Add("upload/Mixed.txt");
  const std::string& root = dir.path();
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"C:\\TARNOVE-CONFIG\\", root + "/Tarnove-Config"},
      {"C:\\TARNOV~1\\TARNOVE.CFG", root + "/Tarnove-Config/TARNOVE.CFG"},
      {"C:\\HOLD\\", root + "/hold"},
      {"c:/hold.zip", root + "/HOLD.ZIP"},
      {"C:\\\\UPLOAD//\\EVIL~1.ZIP", root + "/upload/.evil.zip"},
      {"C:\\upload\\evil~1.zip", root + "/upload/.evil.zip"},
      {"C:\\UPLOAD\\game.zip", root + "/upload/game.zip"},  // exact name first
      {"C:\\UPLOAD\\GAME.ZIP", root + "/upload/Game.Zip"},  // first in byte order
      {"C:\\UPLOAD\\MIXED.TXT", root + "/upload/Mixed.txt"},
      {"C:\\UPLOAD\\ZIPFILES.001", root + "/upload/ZIPFILES.001"},  // new file as written
      {"C:\\MISSING\\Sub\\X", root + "/MISSING/Sub/X"},
      {"C:\\UPLOAD\\..\\HOLD", root + "/upload/../hold"},
      {"C:", root},
      {"C:\\", root},
      {"C:HOLD", root + "/hold"},
      {"Q:\\NO-SUCH-DIR-TARNOVE", "/NO-SUCH-DIR-TARNOVE"},
      {"\\NO-SUCH-DIR-TARNOVE\\A", "/NO-SUCH-DIR-TARNOVE/A"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHostPath(c.dos, DrivesTo(root)), c.host) << c.dos;
}

TEST(DosPathTest, ToHostPathOfUpperCasedAbsoluteAndRelativePaths) {
  TempDir dir;
  dir.Add("srv/bbs/hold/");
  dir.Add("upload/Game.Zip");
  std::string upper = dir.path();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto none = [](char) { return std::string(); };
  // A PATH directory that the system upper-cased and gave its backslash.
  EXPECT_EQ(ToHostPath(upper + "/SRV/BBS/HOLD\\", none), dir.path() + "/srv/bbs/hold");

  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir((dir.path() + "/upload").c_str()), 0);
  EXPECT_EQ(ToHostPath("GAME.ZIP", none), "Game.Zip");
  EXPECT_EQ(ToHostPath("..\\SRV\\BBS", none), "../srv/bbs");
  EXPECT_EQ(ToHostPath("TARNOVE\\*.zip", none), "TARNOVE/*.zip");
  EXPECT_EQ(ToHostPath(".", none), ".");
  EXPECT_EQ(ToHostPath("", none), ".");
  ASSERT_EQ(chdir(saved), 0);
}

// A clock for the listing cache `seconds` ahead of the real one, so that
// directories changed just now count as still (or, behind it, never do).
ListingCache::Clock ClockAhead(time_t seconds) {
  return [seconds] {
    timespec now = ListingCache::RealClock();
    now.tv_sec += seconds;
    return now;
  };
}

// Sets the modification time of `dir` and every directory below it to a
// time of the past not used before, so that a change made next moves it on.
void Age(const std::string& dir) {
  static time_t past = 1000000000;
  ++past;
  std::vector<std::string> dirs = {dir};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_directory() && !entry.is_symlink()) dirs.push_back(entry.path());
  }
  for (const std::string& d : dirs) {
    timespec times[2] = {{past, 0}, {past, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), times, 0), 0) << d;
  }
}

// Every change to a directory shows in the next resolution: made to a
// directory too fresh to keep (a clock behind its times), and made to a
// directory whose listing was kept.
TEST(DosPathTest, ToHostPathSeesEveryChange) {
  struct Step {
    const char* what;
    std::function<void(const TempDir& dir)> change;
    std::string dos;
    std::string before;
    std::string after;
  };
  auto rename = [](const TempDir& dir, const std::string& from, const std::string& to) {
    std::filesystem::rename(dir.path() + "/" + from, dir.path() + "/" + to);
  };
  std::vector<Step> steps = {
      {"new name", [](const TempDir& dir) { dir.Add("New.Txt"); }, "C:\\NEW.TXT", "NEW.TXT",
       "New.Txt"},
      {"name removed", [](const TempDir& dir) { std::filesystem::remove(dir.path() + "/New.Txt"); },
       "C:\\NEW.TXT", "New.Txt", "NEW.TXT"},
      {"alias moves on", [](const TempDir& dir) { dir.Add("long name a.txt"); }, "C:\\LONGNA~1.TXT",
       "long name b.txt", "long name a.txt"},
      {"alias moves back",
       [&](const TempDir& dir) { rename(dir, "long name a.txt", "long name c.txt"); },
       "C:\\LONGNA~2.TXT", "long name b.txt", "long name c.txt"},
      // Both directories have the same times: only their identity differs.
      {"link points elsewhere",
       [](const TempDir& dir) {
         std::filesystem::remove(dir.path() + "/link");
         std::filesystem::create_directory_symlink("other", dir.path() + "/link");
       },
       "C:\\LINK\\BETA.TXT", "link/BETA.TXT", "link/Beta.txt"},
      {"directory replaced",
       [&](const TempDir& dir) {
         rename(dir, "sub", "old");
         rename(dir, "other", "sub");
       },
       "C:\\SUB\\BETA.TXT", "sub/BETA.TXT", "sub/Beta.txt"},
  };
  for (bool kept : {false, true}) {
    TempDir dir;
    dir.Add("long name b.txt");
    dir.Add("sub/Alpha.txt");
    dir.Add("other/Beta.txt");
    const std::string& root = dir.path();
    std::filesystem::create_directory_symlink("sub", root + "/link");
    ListingCache listings(ClockAhead(kept ? 3600 : -3600));
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + (kept ? ", listing kept" : ", too fresh to keep"));
      if (kept) Age(root);
      uint64_t listed = listings.listings();
      EXPECT_EQ(ToHostPath(step.dos, DrivesTo(root), &listings), root + "/" + step.before);
      // A directory too fresh to keep is listed again every time.
      if (!kept) {
        EXPECT_GT(listings.listings(), listed);
      }
      step.change(dir);
      EXPECT_EQ(ToHostPath(step.dos, DrivesTo(root), &listings), root + "/" + step.after);
      listed = listings.listings();
      EXPECT_EQ(ToHostPath(step.dos, DrivesTo(root), &listings), root + "/" + step.after);
      if (kept) {
        EXPECT_EQ(listings.listings(), listed);
      } else {
        EXPECT_GT(listings.listings(), listed);
      }
    }
  }
}

// An upper-cased path several levels deep lists each of its directories
// once while they stay as they are; a change lists only the changed one.
TEST(DosPathTest, ToHostPathListsAStillDirectoryOnce) {
  TempDir dir;
  dir.Add("srv/bbs/hold/");
  const std::string& root = dir.path();
  Age(root);
  ListingCache listings(ClockAhead(3600));
  uint64_t listed = listings.listings();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ToHostPath("C:\\SRV\\BBS\\HOLD\\TARNOVE.000", DrivesTo(root), &listings),
              root + "/srv/bbs/hold/TARNOVE.000");
  }
  EXPECT_EQ(listings.listings() - listed, 4u);  // root, srv, bbs, hold
  EXPECT_EQ(ToDosLocation(root + "/srv/bbs/hold", DrivesTo(root), &listings).path,
            "C:\\SRV\\BBS\\HOLD");
  EXPECT_EQ(listings.listings() - listed, 4u);

  dir.Add("srv/bbs/hold/Tarnove.000");
  EXPECT_EQ(ToHostPath("C:\\SRV\\BBS\\HOLD\\TARNOVE.000", DrivesTo(root), &listings),
            root + "/srv/bbs/hold/Tarnove.000");
  EXPECT_EQ(listings.listings() - listed, 5u);
}

// Listings exported from one cache serve another as they were kept, and
// are still checked there against their directories; a cut export gives
// what it holds whole.
TEST(DosPathTest, ExportedListingsServeAnotherCache) {
  TempDir dir;
  dir.Add("srv/bbs/Game.Zip");
  dir.Add("srv/Long Name.txt");
  const std::string& root = dir.path();
  const std::string game = "C:\\SRV\\BBS\\GAME.ZIP";
  ListingCache first(ClockAhead(3600));
  ASSERT_EQ(ToHostPath(game, DrivesTo(root), &first), root + "/srv/bbs/Game.Zip");
  ASSERT_EQ(ToHostPath("C:\\SRV\\LONGNA~1.TXT", DrivesTo(root), &first),
            root + "/srv/Long Name.txt");
  const std::string exported = first.Export();

  ListingCache second(ClockAhead(3600));
  second.Absorb(exported);
  EXPECT_EQ(ToHostPath(game, DrivesTo(root), &second), root + "/srv/bbs/Game.Zip");
  EXPECT_EQ(ToHostPath("C:\\SRV\\LONGNA~1.TXT", DrivesTo(root), &second),
            root + "/srv/Long Name.txt");
  EXPECT_EQ(second.listings(), 0u);

  std::filesystem::rename(root + "/srv/bbs/Game.Zip", root + "/srv/bbs/game.zip");
  EXPECT_EQ(ToHostPath(game, DrivesTo(root), &second), root + "/srv/bbs/game.zip");
  EXPECT_EQ(second.listings(), 1u);

  for (size_t size = 0; size < exported.size(); ++size) {
    ListingCache cut(ClockAhead(3600));
    cut.Absorb(std::string_view(exported).substr(0, size));
    ASSERT_EQ(ToHostPath(game, DrivesTo(root), &cut), root + "/srv/bbs/game.zip") << size;
    ASSERT_LE(cut.listings(), 3u) << size;
  }
}

// A listing is kept only when the directory's modification and change
// times both lie behind the clock by more than their granularity: 10 ms
// for a time with nanoseconds, two seconds for one in whole seconds.
TEST(DosPathTest, ListingKeptOnlyForAStillDirectory) {
  timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  // Half a second to a second and a half ahead of the real time, which
  // the change time is.
  const timespec clock = {real.tv_sec + 1, 500000000};
  struct Case {
    const char* what;
    timespec modified;
    bool clock_before_change;  // the clock as it was just before the change
    bool kept;
  } cases[] = {
      {"changed just now", {real.tv_sec - 3600, 0}, true, false},
      {"whole seconds, 1.5 s behind", {real.tv_sec, 0}, false, false},
      {"whole seconds, 3.5 s behind", {real.tv_sec - 2, 0}, false, true},
      {"nanoseconds, 1.5 s behind", {real.tv_sec, 1}, false, true},
      {"nanoseconds, 5 ms behind", {real.tv_sec + 1, 495000000}, false, false},
      {"nanoseconds, 50 ms behind", {real.tv_sec + 1, 450000000}, false, true},
      {"modified in the future", {real.tv_sec + 3600, 1}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const timespec before = ListingCache::RealClock();
    TempDir dir;
    dir.Add("Mixed.Case");
    timespec times[2] = {c.modified, c.modified};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    ListingCache listings([&c, before, clock] { return c.clock_before_change ? before : clock; });
    ToHostPath("C:\\MIXED.CASE", DrivesTo(dir.path()), &listings);
    uint64_t listed = listings.listings();
    EXPECT_EQ(ToHostPath("C:\\MIXED.CASE", DrivesTo(dir.path()), &listings),
              dir.path() + "/Mixed.Case");
    EXPECT_EQ(listings.listings() - listed, c.kept ? 0u : 1u);
  }
}

TEST(DosPathTest, ToDosLocation) {
  TempDir dir;
  dir.Add("upload/");
  dir.Add("Long Name/");
  dir.Add("LONG.DIR/");
  dir.Add("long.dir/");
  dir.Add("UPLOAD.D/");
  const std::string& root = dir.path();
  auto none = [](char) { return std::string(); };
  auto c_mapped = DrivesTo(root);
  auto c_and_d = [root](char drive) {
    if (drive == 'C') return std::string("/nowhere-tarnove");
    if (drive == 'D') return root + "/";
    if (drive == 'E') return root + "/upload";
    return std::string();
  };
  struct Case {
    std::string host;
    DriveLookup drives;
    char drive;
    std::string path;
    bool is_root;
  } cases[] = {
      {root + "/upload", c_mapped, 'C', "C:\\UPLOAD", false},
      {root + "/Long Name", c_mapped, 'C', "C:\\LONGNA~1", false},
      {root + "/long.dir", c_mapped, 'C', "C:\\LONG~1.DIR", false},
      {root + "/upload/../UPLOAD.D/.", c_mapped, 'C', "C:\\UPLOAD.D", false},
      {root, c_mapped, 'C', "C:\\", true},
      {root + "/upload", c_and_d, 'E', "E:\\", true},
      {root + "/LONG.DIR", c_and_d, 'D', "D:\\LONG.DIR", false},
      {"/", none, 'C', "C:\\", true},
      {"/usr/bin", c_and_d, 'A', "A:\\USR\\BIN", false},
  };
  for (const Case& c : cases) {
    DosLocation location = ToDosLocation(c.host, c.drives);
    EXPECT_EQ(location.drive, c.drive) << c.host;
    EXPECT_EQ(location.path, c.path) << c.host;
    EXPECT_EQ(location.is_root, c.is_root) << c.host;
  }
}

TEST(DosPathTest, DriveLookupFromEnvironment) {
  setenv("TARNOVE_DRIVE_D", "/srv/bbs", 1);
  unsetenv("TARNOVE_DRIVE_E");
  DriveLookup drives = DriveLookupFromProcessEnvironment();
  EXPECT_EQ(drives('D'), "/srv/bbs");
  EXPECT_EQ(drives('E'), "");
  unsetenv("TARNOVE_DRIVE_D");
}

}  // namespace
}  // namespace tarnove
