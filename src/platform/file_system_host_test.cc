#include "platform/file_system_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "text/line_reader.h"

namespace tarnove {
namespace {

namespace fs = std::filesystem;

class HostFileSystemTest : public testing::Test {
 protected:
  HostFileSystemTest() : files_([](char) { return std::string(); }) {
    char pattern[] = "/tmp/tarnove-fs-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  ~HostFileSystemTest() override { fs::remove_all(root_); }

  void Write(const std::string& relative, const std::string& content) {
    std::ofstream(root_ + "/" + relative, std::ios::binary) << content;
  }
  // The DOS form the door would use: upper-cased, backslashes.
  std::string Dos(const std::string& relative) {
    std::string path = root_ + "/" + relative;
    for (char& c : path) {
      if (c == '/') c = '\\';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return path;
  }

  std::string root_;
  HostFileSystem files_;
};

TEST_F(HostFileSystemTest, UpperCasedDosPathsFindLowerCaseHostFiles) {
  fs::create_directory(root_ + "/Hold");
  Write("Hold/notes.txt", "a\r\nb");
  int error = 0;
  auto file = files_.OpenForReading(Dos("Hold/notes.txt"), &error);
  ASSERT_TRUE(file) << error;
  LineReader reader(*file);
  ASSERT_TRUE(reader.HasLine());
  EXPECT_EQ(reader.ReadLine(), "a");
  EXPECT_EQ(files_.FileSize(Dos("Hold/notes.txt")), 4u);
  EXPECT_TRUE(files_.IsDirectory(Dos("Hold")));
}

TEST_F(HostFileSystemTest, NewFilesKeepTheNameTheDoorGave) {
  int error = 0;
  auto out = files_.OpenForWriting(Dos("ZIPFILES.001"), WriteMode::kAppend, &error);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Write("x"), 0);
  EXPECT_EQ(out->Close(), 0);
  EXPECT_TRUE(fs::exists(root_ + "/ZIPFILES.001"));
}

TEST_F(HostFileSystemTest, DeleteMatchingTakesFilesOnly) {
  fs::create_directory(root_ + "/TARNOVE");
  fs::create_directory(root_ + "/TARNOVE/SUB.ZIP");
  Write("TARNOVE/a.zip", "");
  Write("TARNOVE/B.ZIP", "");
  Write("TARNOVE/c.txt", "");
  fs::create_symlink("/etc/passwd", root_ + "/TARNOVE/link.zip");
  int deleted = 0;
  EXPECT_EQ(files_.DeleteMatching(Dos("TARNOVE") + "\\*.zip", &deleted), 0);
  EXPECT_EQ(deleted, 3);  // a.zip, B.ZIP and the link itself
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_TRUE(fs::exists(root_ + "/TARNOVE/c.txt"));
  EXPECT_TRUE(fs::is_directory(root_ + "/TARNOVE/SUB.ZIP"));
  EXPECT_EQ(files_.DeleteMatching(Dos("TARNOVE") + "\\*.zip", &deleted), 0);
  EXPECT_EQ(deleted, 0);
}

TEST_F(HostFileSystemTest, FailuresComeBackAsErrno) {
  int error = 0;
  EXPECT_FALSE(files_.OpenForReading(Dos("missing.txt"), &error));
  EXPECT_EQ(error, ENOENT);
  fs::create_directory(root_ + "/dir");
  EXPECT_FALSE(files_.OpenForReading(Dos("dir"), &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(files_.Delete(Dos("missing.txt")), ENOENT);
  EXPECT_EQ(files_.MakeDirectory(Dos("dir")), EEXIST);
  EXPECT_EQ(files_.RemoveDirectory(Dos("nodir")), ENOENT);
  fs::create_directory_symlink(root_ + "/dir", root_ + "/dirlink");
  EXPECT_FALSE(files_.IsDirectory(Dos("dirlink")));
  EXPECT_EQ(files_.FileSize(Dos("dir")), std::nullopt);
}

}  // namespace
}  // namespace tarnove
