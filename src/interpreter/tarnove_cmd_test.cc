// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the built tarnove-cmd as the door does, on real directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/e2e.h"

namespace tarnove {
namespace {

using e2e::FileExists;
using e2e::ListDirectory;
using e2e::ReadFile;
using e2e::WriteFile;

// 06-16-23 11:40a in UTC, the zone the interpreter runs in here.
constexpr time_t kStamp = 1686915600;

// Starts the tarnove-cmd binary as a process of its own for each command line and checks its
// status, its output and the files it leaves. The fixture makes a temporary root with upload, cfg
// and hold directories and maps drive C to it through the environment. Upload puts dated files
// there, Run and RunArgs start the program, and Listing sends a DIR into a file under cfg and
// reads it back. Lines and ZipNamesInListing then take such a listing apart.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // DOS line ends
    lines.push_back(line);
  }
  return lines;
}

// The ZIP archives that the door's archive discovery reads from a listing:
// columns 1-8 and 10-12 of every line.
std::vector<std::string> ZipNamesInListing(const std::string& listing) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(listing)) {
    // Eight columns of name, a blank and three of extension: "A        ZIP" gives the name "A" and
    // the result "A.ZIP".
    std::string kept = line.substr(0, 12);
    // The size test keeps the subtraction from wrapping on short lines. A file called just "ZIP"
    // has blanks in the extension columns and is passed over, while a directory with the extension
    // ZIP would be taken like a file.
    if (kept.size() < 3 || kept.substr(kept.size() - 3) != "ZIP") continue;
    std::string name = kept.substr(0, 8);
    // For a name of blanks only, find_last_not_of gives npos, npos + 1 is 0, and the whole name is
    // erased.
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, name.find_first_not_of(' '));
    names.push_back(name + ".ZIP");
  }
  return names;
}

class TarnoveCmdTest : public ::testing::Test {
 protected:
  // The directories are made in lower case while the command lines mostly write C:\CFG and
  // C:\HOLD, so the tests also depend on names being matched without regard to case.
  TarnoveCmdTest() {
    e2e::MakeDirectories(root_ / "upload");
    e2e::MakeDirectories(root_ / "cfg");
    e2e::MakeDirectories(root_ / "hold");
  }

  // Runs "tarnove-cmd /C line" in the upload directory, drive C being the root.
  e2e::ProcessResult Run(const std::string& line, const std::string& cwd = "upload",
                         const std::string& program = e2e::InterpreterBinary()) {
    // The whole line travels as a single argument after "/C"; RunArgs is there for tests that
    // split it or leave "/C" out.
    return RunArgs({"/C", line}, cwd, program);
  }
  e2e::ProcessResult RunArgs(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& program = e2e::InterpreterBinary()) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::ProcessOptions options;
    options.cwd = root_ / cwd;
    // TZ=UTC makes the printed times independent of the machine, so files stamped with kStamp show
    // as 11:40a.
    options.env = {"PATH=/usr/bin:/bin", "TZ=UTC", "TARNOVE_DRIVE_C=" + root_.path()};
    options.env.insert(options.env.end(), extra_env_.begin(), extra_env_.end());
    options.timeout_seconds = 30;
    return e2e::RunProcess(argv, options);
  }

  // A file in the upload directory dated kStamp.
  void Upload(const std::string& name, const std::string& content = "x") {
    WriteFile(root_ / ("upload/" + name), content);
    // The date is set after the content, since writing would move it to the present.
    Stamp("upload/" + name);
  }
  void Stamp(const std::string& relative) {
    // Access and modification time are both set, and AT_SYMLINK_NOFOLLOW dates a link itself
    // rather than what it points to.
    struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << relative;
  }

  // DIR runs in upload and writes into cfg, so the report file does not turn up in its own
  // listing. All output must have gone to the file, hence the check that nothing came out on
  // standard output.
  std::string Listing() {
    e2e::ProcessResult result = Run("DIR  > C:\\CFG\\ZIPFILES.001");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    return ReadFile(root_ / "cfg/ZIPFILES.001");
  }

  e2e::TempDir root_;
  std::vector<std::string> extra_env_;  // for every run, after the fixture's own
};

TEST_F(TarnoveCmdTest, DirLaysOutColumns) {
  Upload("A.ZIP", "12345");
  Upload("ABCDEFGH.ZIP", std::string(1234, 'z'));
  Upload("ABCD");
  Upload("ZIP", "");
  // A lower-case host name, expected back as "X        Z".
  Upload("x.z");
  e2e::MakeDirectories(root_ / "upload/TARNOVE");
  Stamp("upload/TARNOVE");
  e2e::MakeDirectories(root_ / "upload/tarnove.zip");
  Stamp("upload/tarnove.zip");
  // The directories are dated last because creating entries in them changes their times: "." shows
  // the date of upload and ".." that of the root. Listing itself only adds a file to cfg, which is
  // not shown.
  Stamp("upload");
  Stamp("");

  std::vector<std::string> lines = Lines(Listing());
  // Five heading lines, nine entries and two lines of totals.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Volume in drive C has no label");
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(" Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}")))
      << lines[2];
  EXPECT_EQ(lines[3], " Directory of C:\\UPLOAD");
  EXPECT_EQ(lines[4], "");
  std::vector<std::string> entries(lines.begin() + 5, lines.begin() + 14);
  EXPECT_EQ(entries, (std::vector<std::string>{
                         ".            <DIR>         06-16-23  11:40a",
                         "..           <DIR>         06-16-23  11:40a",
                         "A        ZIP             5 06-16-23  11:40a",
                         "ABCD                     1 06-16-23  11:40a",
                         "ABCDEFGH ZIP         1,234 06-16-23  11:40a",
                         "TARNOVE      <DIR>         06-16-23  11:40a",
                         "TARNOVE  ZIP <DIR>         06-16-23  11:40a",
                         "X        Z               1 06-16-23  11:40a",
                         "ZIP                      0 06-16-23  11:40a",
                     }));
  // The count takes in directories and the two dot entries. The bytes are those of the files
  // alone: 5 + 1 + 1,234 + 1 + 0 = 1,241.
  EXPECT_EQ(lines[14], "        9 file(s)          1,241 bytes");
  EXPECT_TRUE(std::regex_match(lines[15], std::regex(" +[0-9,]+ bytes free"))) << lines[15];
  // The number ends in column 32, under the byte total of the line above, and " bytes free" adds
  // 11 characters.
  EXPECT_EQ(lines[15].size(), 32u + 11u);
}

TEST_F(TarnoveCmdTest, DirKeepsNameColumnsForHugeFiles) {
  Upload("HUGE.ZIP");
  // Extending the file by truncate gives it its size without writing that much data. It also
  // changes the modification time, so the file is stamped again.
  ASSERT_EQ(truncate((root_ / "upload/HUGE.ZIP").c_str(), 123456789012LL), 0);
  Stamp("upload/HUGE.ZIP");
  std::string listing = Listing();
  // With its commas the size is 15 characters wide and ends in column 28, where 1,234 ends in
  // column 26. The date moves right and the name columns stay where they are.
  EXPECT_NE(listing.find("HUGE     ZIP 123,456,789,012 06-16-23  11:40a\r\n"), std::string::npos)
      << listing;
  EXPECT_EQ(ZipNamesInListing(listing), std::vector<std::string>{"HUGE.ZIP"});
}

// Uploaded host names reach the door only as DOS view names, and each name
// the door takes from DIR finds the very file it was listed for.
TEST_F(TarnoveCmdTest, UploadedNamesComeBackAsAliasesThatResolve) {
  // The names cover what a DOS name cannot hold: mixed case, length, a leading dot, blanks,
  // characters special to a shell and a line feed. Two of them differ only in case.
  const std::vector<std::string> uploads = {
      "Game.Zip",      "GAME.ZIP",     "My Long Archive Name.zip", ".evil.zip",
      "two words.zip", "a>b.zip",      "semi;colon.zip",           "x|y&z.zip",
      "-o.zip",        "new\nline.zip"};
  for (const std::string& name : uploads) Upload(name, "content of " + name);
  std::string listing = Listing();
  for (const std::string& line : Lines(listing)) {
    // The check covers headings and totals as well as entries. A line feed let through from a name
    // would split its entry and spoil the list of names compared below.
    for (char c : line.substr(0, 12)) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                  std::string(" .~_-!#$%&'()@^`{}").find(c) != std::string::npos)
          << "'" << line << "'";
    }
  }
  std::vector<std::string> names = ZipNamesInListing(listing);
  // GAME.ZIP and -o.zip fit the 8.3 form and get no number. Game.Zip collides with the former and
  // becomes GAME~1; "a>b" and "x|y&z" lose the characters DOS forbids but keep "&", giving AB~1
  // and XY&Z~1.
  EXPECT_EQ(names, (std::vector<std::string>{"-O.ZIP", "AB~1.ZIP", "EVIL~1.ZIP", "GAME.ZIP",
                                             "GAME~1.ZIP", "MYLONG~1.ZIP", "NEWLIN~1.ZIP",
                                             "SEMICO~1.ZIP", "TWOWOR~1.ZIP", "XY&Z~1.ZIP"}));

  // The quarantine copy of each, as the door writes it.
  for (const std::string& name : names) {
    // The alias goes into the line without quotes, so "-O.ZIP" must not be taken for a switch nor
    // "XY&Z~1.ZIP" be split at the "&".
    e2e::ProcessResult result = Run("copy " + name + " C:\\HOLD\\" + name);
    EXPECT_EQ(result.out, "        1 file(s) copied\r\n") << name << result.err;
  }
  std::vector<std::string> hold = ListDirectory(root_ / "hold");
  EXPECT_EQ(hold, names);
  std::vector<std::string> sources;
  for (const std::string& name : names) sources.push_back(ReadFile(root_ / ("hold/" + name)));
  // Aliases sort differently from the uploads, so both sides are sorted. Equal lists then mean
  // that each upload was reached by exactly one alias.
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> expected;
  for (const std::string& name : uploads) expected.push_back("content of " + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sources, expected);
  // Settles which of the colliding pair keeps the plain name: the file whose host name already is
  // that DOS name.
  EXPECT_EQ(ReadFile(root_ / "hold/GAME.ZIP"), "content of GAME.ZIP");
  EXPECT_EQ(ReadFile(root_ / "hold/GAME~1.ZIP"), "content of Game.Zip");
  EXPECT_EQ(ReadFile(root_ / "hold/EVIL~1.ZIP"), "content of .evil.zip");
}

TEST_F(TarnoveCmdTest, DirOfWorkDirectoryPatternsAndMissing) {
  e2e::MakeDirectories(root_ / "upload/TARNOVE");
  WriteFile(root_ / "upload/TARNOVE/inner.zip", "");
  WriteFile(root_ / "upload/TARNOVE/NESTED.ZI_", "");
  WriteFile(root_ / "upload/TARNOVE/readme.txt", "");
  e2e::ProcessResult result = Run("DIR TARNOVE > C:\\CFG\\ZIPFILES.001");
  std::string listing = ReadFile(root_ / "cfg/ZIPFILES.001");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(listing.find(" Directory of C:\\UPLOAD\\TARNOVE\r\n"), std::string::npos) << listing;
  EXPECT_EQ(ZipNamesInListing(listing), std::vector<std::string>{"INNER.ZIP"});
  // Three files and the two dot entries.
  EXPECT_NE(listing.find("        5 file(s)"), std::string::npos) << listing;

  // "?" matches both the P of INNER.ZIP and the underscore of NESTED.ZI_. The dot entries do not
  // match the pattern, so the count is 2.
  result = Run("dir tarnove\\*.zi?");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("INNER    ZIP"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("NESTED   ZI_"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("README"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("        2 file(s)"), std::string::npos) << result.out;

  // A missing directory, a missing parent and a pattern without a match all end alike: the volume
  // heading is still printed, then "File not found", with a failing status.
  for (const char* missing : {"DIR NOWHERE", "DIR NOWHERE\\DEEPER", "DIR TARNOVE\\*.EXE"}) {
    result = Run(missing);
    EXPECT_NE(result.status, 0) << missing;
    EXPECT_TRUE(result.out.starts_with("\r\n Volume in drive C has no label\r\n")) << result.out;
    EXPECT_TRUE(result.out.ends_with("\r\n\r\nFile not found\r\n")) << missing << result.out;
  }

  // An empty directory still has "." and ".."; the drive's root has neither.
  e2e::MakeDirectories(root_ / "empty");
  result = Run("DIR C:\\EMPTY");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("        2 file(s)              0 bytes\r\n"), std::string::npos);
  // An untouched temporary directory becomes the root of drive D. Having no dot entries, an empty
  // root has nothing to list and counts as "File not found", unlike C:\EMPTY above.
  e2e::TempDir bare;
  // Started directly rather than through Run, which would map drive C and add the fixture's own
  // settings.
  std::vector<std::string> argv = {e2e::InterpreterBinary(), "/C", "DIR D:\\"};
  e2e::ProcessOptions options;
  options.env = {"TZ=UTC", "TARNOVE_DRIVE_D=" + bare.path()};
  result = e2e::RunProcess(argv, options);
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.out.find(" Volume in drive D has no label\r\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" Directory of D:\\\r\n\r\nFile not found\r\n"), std::string::npos)
      << result.out;
}

TEST_F(TarnoveCmdTest, RedirectionBothWays) {
  // Far longer than the listing that replaces it, so a file that was not emptied would show a long
  // tail of "o".
  WriteFile(root_ / "cfg/ZIPFILES.001", std::string(100000, 'o'));
  Upload("GAME.ZIP");
  // An existing output file is emptied first, and "<" reads a DOS path.
  WriteFile(root_ / "cfg/comment.txt", "comment");
  // No blank follows "<" or ">", and the path cases differ from the host's comment.txt.
  e2e::ProcessResult result = Run("DIR <C:\\CFG\\COMMENT.TXT >C:\\cfg\\ZIPFILES.001");
  EXPECT_EQ(result.status, 0) << result.err;
  std::string listing = ReadFile(root_ / "cfg/ZIPFILES.001");
  EXPECT_TRUE(listing.starts_with("\r\n Volume")) << listing.substr(0, 20);
  // Looks for eleven "o" in a row, which can only be left over from the old content.
  EXPECT_EQ(listing.find('o' + std::string(10, 'o')), std::string::npos);
  EXPECT_EQ(ZipNamesInListing(listing), std::vector<std::string>{"GAME.ZIP"});

  // Here "/c" is in lower case and the line comes as separate arguments, the redirection sign
  // being one of them.
  result = RunArgs({"/c", "dir", ">", "C:\\CFG\\BYHAND.TXT"}, "upload");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ZipNamesInListing(ReadFile(root_ / "cfg/BYHAND.TXT")),
            std::vector<std::string>{"GAME.ZIP"});
  // Errors name the file, go to standard error and run nothing.
  for (const char* line :
       {"DIR < C:\\CFG\\MISSING.TXT > C:\\CFG\\NEVER.TXT", "DIR > C:\\NODIR\\OUT.TXT"}) {
    // In the first line the input fails before the output is reached, so NEVER.TXT must not exist.
    // In the second the output's directory is missing, and DIR must not run.
    result = Run(line);
    EXPECT_NE(result.status, 0) << line;
    EXPECT_EQ(result.out, "") << line;
    EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
    // Fourteen characters from the first "C" cut out the start of the path at fault:
    // "C:\CFG\MISSING" for the first line and "C:\NODIR\OUT.T" for the second.
    EXPECT_NE(result.err.find(std::string(line).substr(std::string(line).find('C'), 14)),
              std::string::npos)
        << result.err;
  }
  EXPECT_FALSE(FileExists(root_ / "cfg/NEVER.TXT"));
  EXPECT_FALSE(FileExists(root_ / "NODIR"));
  result = Run("DIR >");
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("without a file name"), std::string::npos) << result.err;
}

// The archive commands run in the archive module, with the redirections
// that tarnove-cmd set up.
TEST_F(TarnoveCmdTest, ArchiveCommandsKeepTheirRedirections) {
  e2e::MakeZip(root_ / "upload/Game.zip", {{"readme.txt", "hello"}});
  WriteFile(root_ / "cfg/comment.txt", "Checked by Tarnove\r\n");
  e2e::ProcessResult result = Run("PKUNZIP -t GAME.ZIP > C:\\CFG\\TARNOVE.001");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(ReadFile(root_ / "cfg/TARNOVE.001").find("Testing: readme.txt"), std::string::npos)
      << ReadFile(root_ / "cfg/TARNOVE.001");

  // The new comment reaches PKZIP only through descriptor 0, so this fails if the redirection is
  // lost on the way into the module.
  result = Run("pkzip -z GAME.ZIP < C:\\CFG\\COMMENT.TXT");
  EXPECT_EQ(result.status, 0) << result.err;
  int error = 0;
  // The result is read back with libzip, so the check does not rest on the code that wrote the
  // comment.
  zip_t* archive = zip_open((root_ / "upload/Game.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  int length = 0;
  // ZIP_FL_ENC_RAW returns the stored bytes unconverted. The pointer belongs to the archive, so
  // the text is compared before zip_discard.
  const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
  EXPECT_EQ(std::string(comment ? comment : "", length), "Checked by Tarnove\r\n");
  zip_discard(archive);
}

// A tarnove-cmd whose archive module is missing or cannot be loaded runs no
// archive command, and its test report fails the archive: the door reads a
// report without a "PKUNZIP: Warning!" line as a pass.
TEST_F(TarnoveCmdTest, ArchiveCommandsFailClosedWithoutTheModule) {
  e2e::MakeZip(root_ / "upload/GAME.ZIP", {{"readme.txt", "hello"}});
  // Kept to show at the end of each round that the failed commands left the archive unchanged to
  // the byte.
  const std::string archive = ReadFile(root_ / "upload/GAME.ZIP");
  WriteFile(root_ / "cfg/COMMENT.TXT", "A new comment\r\n");
  Upload("OTHER.TXT");
  // A copy of tarnove-cmd alone in a directory of its own.
  e2e::TempDir bin;
  const std::string program = bin / "tarnove-cmd";
  // The module is looked for beside the program, so a copy in an otherwise empty directory finds
  // none.
  WriteFile(program, ReadFile(e2e::InterpreterBinary()));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  // The order of the cases matters: the junk file made for the second stays in the directory, so
  // the case with no file must come first.
  struct Case {
    bool junk;  // a file that is no shared object stands for tarnove-zip.so
    const char* reason;
  } cases[] = {
      {false, "No such file or directory"},
      {true, "invalid ELF header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.junk) WriteFile(bin / "tarnove-zip.so", std::string(4096, 'x'));

    e2e::ProcessResult result =
        Run("PKUNZIP -t GAME.ZIP > C:\\CFG\\TARNOVE.001", "upload", program);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("PKUNZIP is not available"), std::string::npos) << result.err;
    // The report must hold exactly one line, and that line must be the warning; an empty report
    // would be read as a pass.
    std::vector<std::string> report = Lines(ReadFile(root_ / "cfg/TARNOVE.001"));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_TRUE(report[0].starts_with("PKUNZIP: Warning! GAME.ZIP archive tools not available (" +
                                      bin.path() + "/tarnove-zip.so"))
        << report[0];
    EXPECT_NE(report[0].find(c.reason), std::string::npos) << report[0];

    result = Run("pkunzip -v GAME.ZIP > C:\\CFG\\TARNOVE.002", "upload", program);
    EXPECT_NE(result.status, 0);
    // The output file exists because tarnove-cmd opened it before calling the command, but -v
    // writes no report into it.
    EXPECT_EQ(ReadFile(root_ / "cfg/TARNOVE.002"), "");
    result = Run("PKZIP -z GAME.ZIP < C:\\CFG\\COMMENT.TXT", "upload", program);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("PKZIP is not available"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(root_ / "upload/GAME.ZIP"), archive);

    // The other commands never need the module.
    result = Run("DIR OTHER.TXT", "upload", program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("OTHER    TXT"), std::string::npos) << result.out;
  }
}

// No command loads libzip or the libcrypto it brings: the archive commands,
// PKZIP -d included, read and write archives with the project's own code.
TEST_F(TarnoveCmdTest, NoCommandLoadsLibzip) {
  e2e::MakeZip(root_ / "upload/GAME.ZIP", {{"readme.txt", "hello"}, {"ad.txt", "our board"}});
  WriteFile(root_ / "cfg/COMMENT.TXT", "A new comment\r\n");
  e2e::MakeDirectories(root_ / "upload/TARNOVE");
  // Makes the dynamic linker of glibc name the objects it loads on standard error, which is where
  // the loop looks for the two libraries. Standard error is therefore never empty here, and
  // failures show standard output instead.
  extra_env_ = {"LD_DEBUG=files"};
  for (const char* line : {
           "PKUNZIP -t GAME.ZIP > C:\\CFG\\OUT.TXT",
           "PKUNZIP -v GAME.ZIP > C:\\CFG\\OUT.TXT",
           "PKUNZIP -o GAME.ZIP TARNOVE > C:\\CFG\\OUT.TXT",
           "PKZIP -z GAME.ZIP < C:\\CFG\\COMMENT.TXT",
           "DIR",
           "PKZIP -d GAME.ZIP AD.TXT",
       }) {
    SCOPED_TRACE(line);
    // The lines share one archive and run in order. The deletion comes last, so the earlier ones
    // still see both members.
    e2e::ProcessResult result = Run(line);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err.find("file=libzip.so"), std::string::npos);
    EXPECT_EQ(result.err.find("file=libcrypto.so"), std::string::npos);
  }
  // Shows that the deletion really took place, with AD.TXT finding the member ad.txt.
  EXPECT_EQ(e2e::ZipMemberNames(root_ / "upload/GAME.ZIP"), std::vector<std::string>{"readme.txt"});
}

// A large archive is tested in two threads; when the second cannot be had,
// the test still reads every member, in one.
TEST_F(TarnoveCmdTest, TestWithoutASecondThreadStillReadsEveryMember) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "archives are tested in one thread";
  // 5 << 20 is 5,242,880 bytes. Both members are stored uncompressed, so the archive on disk is
  // over 10 MiB as well.
  const std::string member(5 << 20, 'x');
  e2e::MakeZip(root_ / "upload/BIG.ZIP", {{.name = "a.bin", .content = member, .store = true},
                                          {.name = "b.bin", .content = member, .store = true}});
  // LD_PRELOAD puts the library named by the build's macro ahead of the others in the process that
  // Run starts; the test's own process is not affected.
  extra_env_ = {std::string("LD_PRELOAD=") + NO_THREADS_SHIM};
  e2e::ProcessResult result = Run("PKUNZIP -t BIG.ZIP > C:\\CFG\\TARNOVE.001");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> report = Lines(ReadFile(root_ / "cfg/TARNOVE.001"));
  // Whole lines are compared, so a member that was named but not passed as OK would fail.
  EXPECT_NE(std::find(report.begin(), report.end(), "Testing: a.bin        OK"), report.end());
  EXPECT_NE(std::find(report.begin(), report.end(), "Testing: b.bin        OK"), report.end());
  for (const std::string& line : report) EXPECT_FALSE(line.starts_with("PKUNZIP:")) << line;
}

TEST_F(TarnoveCmdTest, CommandWordsAndNoShell) {
  Upload("GAME.ZIP");
  // OUT.TXT is created and stays empty: the redirection is set up before the word is looked up,
  // and the message goes to standard error.
  e2e::ProcessResult result = Run("FORMAT C: > C:\\CFG\\OUT.TXT");
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.err, "Bad command or file name\n");
  EXPECT_EQ(ReadFile(root_ / "cfg/OUT.TXT"), "");

  // Without "/C" even a valid command word is a usage error, and nothing is listed.
  result = RunArgs({"DIR"}, "upload");
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("/C"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");

  // Shell characters are parts of names, never commands.
  result = Run("dIr GAME.ZIP;touch|x&y");
  EXPECT_NE(result.status, 0);
  EXPECT_TRUE(result.out.ends_with("File not found\r\n")) << result.out;
  result = Run("COPY GAME.ZIP;touch C:\\CFG\\PWNED");
  EXPECT_EQ(result.out, "File not found - GAME.ZIP;touch\r\n        0 file(s) copied\r\n");
  // OUT.TXT is left from the first command; a PWNED here would mean that the name was cut at the
  // ";".
  EXPECT_EQ(ListDirectory(root_ / "cfg"), std::vector<std::string>{"OUT.TXT"});
}

TEST_F(TarnoveCmdTest, Copy) {
  Upload("GAME.ZIP", "new archive");
  // Longer than the new content, so writing over it without shortening it would leave a tail that
  // the comparison below catches.
  WriteFile(root_ / "hold/GAME.ZIP", "old archive that is longer");
  e2e::MakeDirectories(root_ / "upload/SUBDIR");
  // The link points out of the drive to a file of the host, whose content must not get into hold.
  ASSERT_EQ(symlink("/etc/passwd", (root_ / "upload/LINK.ZIP").c_str()), 0);

  // The expected text is the complete output. The target that starts with a backslash and has no
  // drive letter is resolved from the host's root, so it is built from the root's own path without
  // its leading slash, and mixes both separators on purpose.
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"copy GAME.ZIP C:\\HOLD\\GAME.ZIP", "        1 file(s) copied\r\n"},
      {"COPY game.zip C:\\HOLD\\", "        1 file(s) copied\r\n"},
      {"COPY GAME.ZIP \\" + root_.path().substr(1) + "/CFG", "        1 file(s) copied\r\n"},
      {"COPY MISSING.ZIP C:\\HOLD\\MISSING.ZIP",
       "File not found - MISSING.ZIP\r\n        0 file(s) copied\r\n"},
      {"COPY GAME.ZIP C:\\NOWHERE\\GAME.ZIP",
       "Path not found - C:\\NOWHERE\\GAME.ZIP\r\n        0 file(s) copied\r\n"},
      {"COPY GAME.ZIP C:\\NOWHERE\\",
       "Path not found - C:\\NOWHERE\\\r\n        0 file(s) copied\r\n"},
      {"COPY SUBDIR C:\\HOLD",
       "SUBDIR is a directory; nothing copied\r\n        0 file(s) copied\r\n"},
      {"COPY LINK.ZIP C:\\HOLD",
       "LINK.ZIP is a link; links are not copied\r\n        0 file(s) copied\r\n"},
      {"COPY GAME.ZIP GAME.ZIP",
       "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
      {"COPY GAME.ZIP", "Required parameter missing\r\n        0 file(s) copied\r\n"},
  };
  for (const Case& c : cases) {
    e2e::ProcessResult result = Run(c.line);
    EXPECT_EQ(result.out, c.out) << c.line;
    // Ties the exit status to the text: zero exactly where the expected output starts with the
    // count of one file copied.
    EXPECT_EQ(result.status == 0, c.out.starts_with("        1")) << c.line;
  }
  EXPECT_EQ(ReadFile(root_ / "hold/GAME.ZIP"), "new archive");
  EXPECT_EQ(ReadFile(root_ / "cfg/GAME.ZIP"), "new archive");
  // A copy keeps its date; nothing half-written or temporary is left anywhere.
  struct stat st;
  ASSERT_EQ(stat((root_ / "hold/GAME.ZIP").c_str(), &st), 0);
  // Upload dated the source, so the target must carry kStamp rather than the time of the copy.
  EXPECT_EQ(st.st_mtime, kStamp);
  // The refused and failed cases must leave nothing behind either: hold has just the replaced
  // file, and cfg only the copy from the path without a drive letter.
  EXPECT_EQ(ListDirectory(root_ / "hold"), std::vector<std::string>{"GAME.ZIP"});
  EXPECT_EQ(ListDirectory(root_ / "cfg"), std::vector<std::string>{"GAME.ZIP"});
  EXPECT_EQ(ListDirectory(root_ / "upload"),
            (std::vector<std::string>{"GAME.ZIP", "LINK.ZIP", "SUBDIR"}));
  EXPECT_EQ(ListDirectory(root_.path()), (std::vector<std::string>{"cfg", "hold", "upload"}));
}

TEST_F(TarnoveCmdTest, FailedCopyLeavesTargetAlone) {
  Upload("GAME.ZIP", "new");
  WriteFile(root_ / "hold/GAME.ZIP", "old");
  // Reading a process's own memory at offset 0 fails half-way into a copy.
  e2e::ProcessResult result = Run("COPY \\PROC\\SELF\\MEM C:\\HOLD\\GAME.ZIP");
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.out, "\\PROC\\SELF\\MEM: Input/output error\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(ReadFile(root_ / "hold/GAME.ZIP"), "old");
  EXPECT_EQ(ListDirectory(root_ / "hold"), std::vector<std::string>{"GAME.ZIP"});
}

TEST_F(TarnoveCmdTest, CopyIntoReadOnlyDirectoryLeavesTargetAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  Upload("GAME.ZIP", "new");
  WriteFile(root_ / "hold/GAME.ZIP", "old");
  // Mode 0555 takes away the right to create or replace entries in hold, which the copy needs even
  // though its target already exists.
  ASSERT_EQ(chmod((root_ / "hold").c_str(), 0555), 0);
  e2e::ProcessResult result = Run("COPY GAME.ZIP C:\\HOLD\\GAME.ZIP");
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.out.find("Permission denied"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("        0 file(s) copied\r\n")) << result.out;
  EXPECT_EQ(ReadFile(root_ / "hold/GAME.ZIP"), "old");
  // No temporary file may remain beside the old target.
  EXPECT_EQ(ListDirectory(root_ / "hold"), std::vector<std::string>{"GAME.ZIP"});
}

}  // namespace
}  // namespace tarnove
