// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/archive_copy.h"
#include "util/ascii.h"
#include "util/errno_text.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/host_path.h"
#include "util/private_dir.h"
#include "util/program_dir.h"

namespace tarnove {
namespace {

TEST(AsciiTest, ChangesOnlyLettersAToZ) {
  const std::string bytes = "aZz09_~\x80\xe4 mIxEd";
  EXPECT_EQ(AsciiUpperCase(bytes), "AZZ09_~\x80\xe4 MIXED");
  EXPECT_EQ(AsciiLowerCase(bytes), "azz09_~\x80\xe4 mixed");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("pkUnzip", "PKUNZIP"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("PKUNZIP", "PKUNZI"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xe4", "\xc4"));  // not a-z: never folded
}

// Only the names ArchiveCopyName makes are read back, and no other file's:
// a report line shows the name.
TEST(ArchiveCopyTest, NamesAreReadBackOnlyAsMade) {
  EXPECT_EQ(ArchiveCopyName("game.zip"), "GAME.ZIP.+");
  EXPECT_EQ(ArchiveOfCopy(ArchiveCopyName("EVIL~1.ZIP")), "EVIL~1.ZIP");
  EXPECT_EQ(ArchiveOfCopy("README.+"), "README");
  EXPECT_EQ(ArchiveOfCopy(PlainCopyName("NOTES.ZIP")), std::nullopt);
  for (const char* other : {"GAME.ZIP", "game.zip.+", ".+", "..+", "NOT+UNPACKED.LST", "A B.+",
                            "A\x1b[2J.+", "GAME.ZIP+"}) {
    EXPECT_EQ(ArchiveOfCopy(other), std::nullopt) << other;
  }
}

TEST(HostPathTest, SplitsAtTheLastSlash) {
  struct Case {
    const char* path;
    const char* base;
    const char* directory;
  } const cases[] = {
      {"/srv/up/B.ZIP", "B.ZIP", "/srv/up"},
      {"/B.ZIP", "B.ZIP", "/"},
      {"B.ZIP", "B.ZIP", "."},
      {"up/", "", "up"},
      {"", "", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BaseName(c.path), c.base);
    EXPECT_EQ(DirectoryName(c.path), c.directory);
  }
}

TEST(ProgramDirectoryTest, IsWhereThisTestLives) {
  std::optional<std::string> directory = ProgramDirectory();
  ASSERT_TRUE(directory.has_value());
  char* real = realpath(TARNOVE_BIN_DIR "/tests", nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(*directory, real);
  free(real);
}

// Beside the program first (the build tree), then in the installed
// layout's directory relative to it, never anywhere else.
TEST(ProgramDirectoryTest, CompanionsBesideTheProgramThenInTheInstalledPlace) {
  const std::string own = ProgramDirectory().value_or("");
  const std::string installed = own + "/" + kCompanionDirectory;
  const std::string name = "tarnove-companion-test-" + std::to_string(::getpid());
  EXPECT_EQ(CompanionPath(name), own + "/" + name);  // nowhere: named where first sought
  const std::filesystem::path lib = std::filesystem::weakly_canonical(installed).parent_path();
  const bool lib_was_there = std::filesystem::exists(lib);
  std::filesystem::create_directories(installed);
  { std::ofstream(installed + "/" + name) << "module"; }
  EXPECT_EQ(CompanionPath(name), installed + "/" + name);
  { std::ofstream(own + "/" + name) << "module"; }
  EXPECT_EQ(CompanionPath(name), own + "/" + name);
  std::filesystem::remove(own + "/" + name);
  std::filesystem::remove(installed + "/" + name);
  if (!lib_was_there) std::filesystem::remove_all(lib);
  EXPECT_STREQ(kCompanionDirectory, "../lib/tarnove");
}

TEST(ErrnoTextTest, NamesTheEndOfAFile) {
  EXPECT_EQ(ErrnoText(0), "unexpected end of file");
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
}

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnove-util-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0); }

  std::string dir_;
};

TEST_F(FileIoTest, TempFileIsNewAndCopiesTheRestOfAFile) {
  UniqueFd dir = OpenFile(dir_, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir.valid());
  std::string first, second;
  UniqueFd a = CreateTempFileAt(dir.get(), ".t-", &first);
  UniqueFd b = CreateTempFileAt(AT_FDCWD, dir_ + "/.t-", &second);
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_THAT(first, ::testing::StartsWith(".t-"));
  EXPECT_THAT(second, ::testing::StartsWith(dir_ + "/.t-"));
  EXPECT_NE(dir_ + "/" + first, second);
  EXPECT_NE(::fcntl(a.get(), F_GETFD) & FD_CLOEXEC, 0);

  ASSERT_TRUE(WriteAll(a.get(), "header:payload"));
  ASSERT_EQ(::lseek(a.get(), 7, SEEK_SET), 7);
  bool read_failed = false;
  EXPECT_EQ(CopyToEnd(a.get(), b.get(), &read_failed), 0);
  EXPECT_FALSE(read_failed);
  char copied[8] = {};
  ASSERT_TRUE(ReadFullAt(b.get(), copied, 7, 0));
  EXPECT_EQ(std::string(copied), "payload");
  EXPECT_FALSE(ReadFullAt(b.get(), copied, 8, 0));
  EXPECT_EQ(errno, 0);  // ended early
  EXPECT_TRUE(SyncDirectory(dir.get()));

  UniqueFd write_only = OpenFile(second, O_WRONLY);
  read_failed = false;
  EXPECT_EQ(CopyToEnd(write_only.get(), b.get(), &read_failed), EBADF);
  EXPECT_TRUE(read_failed);
}

// What a process killed by SIGKILL leaves goes with the next one's sweep:
// a directory whose life lock is free. One whose owner lives, one without
// a lock, one of another name or that others may enter stays.
TEST_F(FileIoTest, AbandonedPrivateDirectoriesGoAndLiveOnesStay) {
  auto make = [&](const std::string& name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << name;
    EXPECT_EQ(::close(::open((path + "/a file").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  LifeLock alive = LifeLock::Take(make("tarnove-x-alive", 0700));
  ASSERT_TRUE(alive.held());
  { LifeLock gone = LifeLock::Take(make("tarnove-x-gone", 0700)); }
  make("tarnove-x-unlocked", 0700);
  LifeLock other = LifeLock::Take(make("tarnove-y-gone", 0700));
  other = LifeLock();
  { LifeLock open = LifeLock::Take(make("tarnove-x-open", 0755)); }

  EXPECT_EQ(RemoveAbandonedDirectories(dir_, "tarnove-x-", 200), 1);
  std::string names;
  for (const char* name : {"tarnove-x-alive", "tarnove-x-gone", "tarnove-x-unlocked",
                           "tarnove-y-gone", "tarnove-x-open"}) {
    struct stat st;
    if (::lstat((dir_ + "/" + name).c_str(), &st) == 0) names += std::string(name) + " ";
  }
  EXPECT_EQ(names, "tarnove-x-alive tarnove-x-unlocked tarnove-y-gone tarnove-x-open ");
  // Its lock file is the only one there: made under a name of its own.
  struct stat st;
  EXPECT_EQ(::lstat((dir_ + "/tarnove-x-alive/" + kLifeLockName).c_str(), &st), 0);
}

}  // namespace
}  // namespace tarnove
