// SPDX-License-Identifier: GPL-2.0-or-later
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

// Runs HostFileSystem against real files in a fresh directory under /tmp. Tests create host
// entries directly, reach them through the upper-cased paths that Dos forms, and check the
// results, the errno values and what is left on disk. Each test has its own root_ and files_, so
// no directory resolved in one is still kept in another.
class HostFileSystemTest : public testing::Test {
 protected:
  HostFileSystemTest() : files_([](char) { return std::string(); }) {
    // mkdtemp writes the name it chose over the X's, so this must be an array that can be changed.
    char pattern[] = "/tmp/tarnove-fs-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  ~HostFileSystemTest() override { fs::remove_all(root_); }

  void Write(const std::string& relative, const std::string& content) {
    std::ofstream(root_ + "/" + relative, std::ios::binary) << content;
  }
  // The DOS form the door would use: upper-cased, backslashes.
  std::string Dos(const std::string& relative) {
    // The root is upper-cased too, so each lookup must find its way through "tmp" and the test's
    // directory by DOS name, not just the last component.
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
  // "a\r\nb" is 4 bytes: the size counts the CR and LF that ReadLine leaves out.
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

// A slice of a file through one opening, with that file's stamp; a pipe
// is no file and is not waited on.
TEST_F(HostFileSystemTest, ReadPartReadsEitherEndAndNoPipe) {
  Write("upload.zip", "0123456789");
  FileStamp stamp;
  int error = 0;
  // 4 of 10 bytes from the end start at offset 6.
  EXPECT_EQ(files_.ReadPart(Dos("UPLOAD.ZIP"), 4, true, &stamp, &error), "6789");
  EXPECT_EQ(stamp, files_.Identity(Dos("UPLOAD.ZIP")));
  EXPECT_EQ(files_.ReadPart(Dos("UPLOAD.ZIP"), 4, false, &stamp, &error), "0123");
  // A count beyond the size gives the whole file, not an error.
  EXPECT_EQ(files_.ReadPart(Dos("UPLOAD.ZIP"), 64, true, &stamp, &error), "0123456789");
  // Nothing ever opens this pipe for writing, so an open that waited for a writer would hang the
  // test.
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(files_.ReadPart(Dos("PIPE"), 4, true, &stamp, &error), std::nullopt);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(files_.ReadPart(Dos("MISSING"), 4, true, &stamp, &error), std::nullopt);
  EXPECT_EQ(error, ENOENT);
}

// The directory of an absolute path is resolved once for the run: an
// alias that a new entry would take over in a fresh view still names the
// directory it named, until the run removes a directory of its own.
TEST_F(HostFileSystemTest, AnAbsolutePathsDirectoryIsResolvedOnceForTheRun) {
  // Reads the directory anew at each call, without files_, and so shows which alias a fresh view
  // gives out now.
  auto alias_of = [&](const std::string& host_name) {
    int error = 0;
    const std::optional<std::vector<DosEntry>> view = ReadDosView(root_, &error);
    for (const DosEntry& entry : view.value_or(std::vector<DosEntry>{})) {
      if (entry.host_name == host_name) return entry.dos_name;
    }
    return std::string();
  };
  // A failed read gives "(none)", which neither file contains, so it cannot pass for a match.
  auto read = [&](const std::string& path) {
    FileStamp stamp;
    int error = 0;
    return files_.ReadPart(path, 64, false, &stamp, &error).value_or("(none)");
  };
  fs::create_directory(root_ + "/long-directory-b");
  Write("long-directory-b/file.txt", "first");
  const std::string alias = alias_of("long-directory-b");
  // Dos("") is the root with a backslash at its end, so the alias can follow directly.
  const std::string path = Dos("") + alias + "\\FILE.TXT";
  EXPECT_EQ(read(path), "first");
  fs::create_directory(root_ + "/long-directory-a");
  Write("long-directory-a/file.txt", "second");
  ASSERT_EQ(alias_of("long-directory-a"), alias);  // a fresh view gives it away
  // The alias now belongs to directory a, yet the path still reads from b, as its directory was
  // kept at the first read.
  EXPECT_EQ(read(path), "first");
  // This directory has no part in the alias; removing it through files_ only serves to drop the
  // kept directories.
  fs::create_directory(root_ + "/gone");
  ASSERT_EQ(files_.RemoveDirectory(Dos("GONE")), 0);
  EXPECT_EQ(read(path), "second");
}

TEST_F(HostFileSystemTest, DeleteMatchingTakesFilesOnly) {
  fs::create_directory(root_ + "/TARNOVE");
  // Its name matches the pattern, so only its being a directory saves it.
  fs::create_directory(root_ + "/TARNOVE/SUB.ZIP");
  Write("TARNOVE/a.zip", "");
  Write("TARNOVE/B.ZIP", "");
  Write("TARNOVE/c.txt", "");
  // The link must go while its target stays, which the check on the target below confirms.
  fs::create_symlink("/etc/passwd", root_ + "/TARNOVE/link.zip");
  int deleted = 0;
  EXPECT_EQ(files_.DeleteMatching(Dos("TARNOVE") + "\\*.zip", &deleted), 0);
  EXPECT_EQ(deleted, 3);  // a.zip, B.ZIP and the link itself
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_TRUE(fs::exists(root_ + "/TARNOVE/c.txt"));
  EXPECT_TRUE(fs::is_directory(root_ + "/TARNOVE/SUB.ZIP"));
  // A second pass finds nothing, which is no error, and must set the count back from 3 to 0.
  EXPECT_EQ(files_.DeleteMatching(Dos("TARNOVE") + "\\*.zip", &deleted), 0);
  EXPECT_EQ(deleted, 0);
}

TEST_F(HostFileSystemTest, FailuresComeBackAsErrno) {
  int error = 0;
  EXPECT_FALSE(files_.OpenForReading(Dos("missing.txt"), &error));
  EXPECT_EQ(error, ENOENT);
  fs::create_directory(root_ + "/dir");
  // The open itself would succeed on a directory; EISDIR comes from the check made after it.
  EXPECT_FALSE(files_.OpenForReading(Dos("dir"), &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(files_.Delete(Dos("missing.txt")), ENOENT);
  EXPECT_EQ(files_.MakeDirectory(Dos("dir")), EEXIST);
  EXPECT_EQ(files_.RemoveDirectory(Dos("nodir")), ENOENT);
  // The link leads to a real directory, so a check that followed links would wrongly say yes.
  fs::create_directory_symlink(root_ + "/dir", root_ + "/dirlink");
  EXPECT_FALSE(files_.IsDirectory(Dos("dirlink")));
  EXPECT_EQ(files_.FileSize(Dos("dir")), std::nullopt);
}

}  // namespace
}  // namespace tarnove
