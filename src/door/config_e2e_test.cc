// SPDX-License-Identifier: GPL-2.0-or-later
// The built door finding its configuration, listing the uploads and moving
// failed ones to quarantine, on real directories with the real tarnove-cmd.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

// The DOS form in which the door names a host directory from a PATH entry.
std::string DosForm(const std::string& host_dir) {
  // Changes the letters a to z only and leaves "/" as it is: /tmp/Bbs becomes /TMP/BBS\. The
  // closing backslash suits a directory, so a message that names a file has to cut it off again.
  std::string upper = host_dir;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper + "\\";
}

// An archive whose stored member fails its CRC test.
std::string DamagedZip(const std::string& path) {
  const std::string content = "a member whose bytes will not match their CRC";
  // Storing the member without compression keeps its text readable in the archive, so the search
  // below finds it.
  MakeZip(path, {{.name = "readme.txt", .content = content, .store = true}});
  std::string bytes = ReadFile(path);
  size_t at = bytes.find(content);
  // One letter changes case and the length stays, which leaves the archive's structure intact and
  // spoils only the CRC.
  bytes[at] = 'A';
  WriteFile(path, bytes);
  // Returned so that a test can compare the upload, or its copy in quarantine, with the exact
  // damaged bytes.
  return bytes;
}

// A board: the configuration in a directory with a mixed-case name (the
// door upper-cases the PATH entry), an upload directory, a quarantine one.
class BoardTest : public testing::Test {
 protected:
  // Leaves a board that works, with no uploads yet. Tests add archives or spoil one setting from
  // here.
  BoardTest() {
    for (const std::string& dir : {config_dir_, upload_, hold_}) MakeDirectories(dir);
    WriteEicarDatabase(root_ / "signatures");
    WriteConfig(config_dir_, ConfigLines(hold_));
  }

  static Names ConfigLines(const std::string& quarantine_dir) {
    return {"Tarnove", "settings", "for", "the", "board", quarantine_dir, "1990", ""};
  }

  // Lines end in LF alone, while ChecksTest writes CR LF, so the door has to read both. An empty
  // last element still adds its line end and so counts as a line.
  static void WriteConfig(const std::string& dir, const Names& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(dir + "/TARNOVE.CFG", text);
  }

  ProcessResult Run(const Names& args = {}, Names path_entries = {}) {
    // Entries given by a test replace the usual one altogether, so a test that needs the good
    // directory must name it itself.
    if (path_entries.empty()) path_entries = {"PATHTARNOVE=" + config_dir_ + ";"};
    // Added in either case, so that a run has a scanner unless the test points the door elsewhere.
    path_entries.push_back("TARNOVE_CLAMAV_DB=" + root_ / "signatures");
    Names argv = {TarnoveBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = upload_;
    options.env = DoorEnvironment(path_entries);
    ProcessResult result = RunProcess(argv, options);
    EXPECT_FALSE(result.timed_out);
    // The exit status is left to the tests, since some of them expect 1.
    return result;
  }

  // Without a drop file the door logs into the directory where it found its configuration.
  std::string Log() const { return ReadFile(config_dir_ + "/LOCAL.RUN"); }

  // Declared first because the paths below are built from it.
  TempDir root_;
  const std::string config_dir_ = root_ / "Bbs-Config";
  const std::string upload_ = root_ / "upload";
  const std::string hold_ = root_ / "hold";
};

TEST_F(BoardTest, FoundThroughALaterPathEntry) {
  const std::string short_dir = root_ / "short";
  MakeDirectories(short_dir);
  // Four lines are fewer than the eight needed, so this file must not be taken as the
  // configuration.
  WriteConfig(short_dir, {"only", "four", "lines", "here"});
  DamagedZip(upload_ + "/BAD.ZIP");
  // The four-line file ends the first entry before it reaches the good one.
  ProcessResult result = Run({}, {"PATHA=/nonexistent;" + short_dir + ";" + config_dir_ + ";",
                                  "PATHTARNOVE=" + config_dir_ + ";"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Checking File ----=> BAD.ZIP"), std::string::npos) << result.out;
  // The settings and the log are those of the directory found.
  EXPECT_EQ(ListDirectory(hold_), (Names{"BAD.ZIP", "BAD.ZIP.txt"}));
  EXPECT_NE(Log().find("BAD.ZIP Failed CRC Check!"), std::string::npos) << Log();
  // No log may appear here, which shows that the door did not use this directory.
  EXPECT_EQ(ListDirectory(short_dir), Names{"TARNOVE.CFG"});
}

// Every file under `dir` with its bytes, directories as "DIR".
std::map<std::string, std::string> Tree(const std::string& dir) {
  // Keyed by full path, so comparing two trees finds files that were added, removed, renamed or
  // altered. Times and permissions are not part of it.
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    tree[entry.path().string()] = entry.is_directory() ? "DIR" : ReadFile(entry.path().string());
  }
  return tree;
}

// A drop file as a board writes it, 52 lines, with some lines replaced.
std::string DropFileText(const std::map<size_t, std::string>& lines) {
  std::string text;
  for (size_t n = 1; n <= 52; ++n) {
    auto it = lines.find(n);
    text += (it != lines.end() ? it->second : n == 1 ? "COM0:" : n == 4 ? "1" : "X") + "\r\n";
  }
  return text;
}

// A set-up mistake is found before anything is tested: the run says what is
// wrong, exits with status 1, and leaves every file as it found it.
TEST_F(BoardTest, StartUpStops) {
  // A row holds one mistake. Its set_up runs inside the loop, after the good configuration has
  // been written back, so the mistakes do not add up.
  struct Case {
    const char* what;
    std::function<void()> set_up;
    Names args;
    Names path_entries;
    std::string message;  // the last line the door shows
  };
  const std::string cfg = DosForm(config_dir_) + "TARNOVE.CFG";
  const std::string node_dir = root_ / "node1";
  auto config_with = [this](size_t line, const std::string& text) {
    Names lines = ConfigLines(hold_);
    lines[line - 1] = text;
    WriteConfig(config_dir_, lines);
  };
  // Makes node1 only for the cases that need a drop file; the loop removes it afterwards.
  auto drop_file = [node_dir](const std::map<size_t, std::string>& lines) {
    MakeDirectories(node_dir);
    WriteFile(node_dir + "/DOOR.SYS", DropFileText(lines));
  };
  const Case cases[] = {
      {"no configuration along PATH (no \";\" after the directory)",
       [] {},
       {},
       {"PATHTARNOVE=" + config_dir_},
       "TARNOVE.CFG Not Found, Aborting...."},
      {"a configuration of seven lines",
       [&] {
         // Dropping the empty eighth line leaves seven, one short of the minimum.
         Names lines = ConfigLines(hold_);
         lines.pop_back();
         WriteConfig(config_dir_, lines);
       },
       {},
       {},
       cfg + " has 7 lines, at least 8 are needed"},
      {"a quarantine directory that does not exist",
       [&] { config_with(6, root_ / "no-hold"); },
       {},
       {},
       cfg + " line 6: the quarantine directory " + DosForm(root_ / "no-hold") + " does not exist"},
      {"a quarantine directory that is a file",
       [&] {
         // The path exists but is no directory, which must give another message than a missing
         // one.
         WriteFile(root_ / "hold-file", "x");
         config_with(6, root_ / "hold-file");
       },
       {},
       {},
       cfg + " line 6: the quarantine directory " + DosForm(root_ / "hold-file") +
           " is not a directory"},
      {"a comment file that does not exist",
       [&] { config_with(8, root_ / "comment.txt"); },
       {},
       {},
       cfg + " line 8: the comment file " +
           DosForm(root_ / "comment.txt").substr(0, DosForm(root_ / "comment.txt").size() - 1) +
           " cannot be read (No such file or directory)"},
      {"a comment file that is a directory",
       [&] { config_with(8, hold_); },
       {},
       {},
       cfg + " line 8: the comment file " + DosForm(hold_).substr(0, DosForm(hold_).size() - 1) +
           " cannot be read (Is a directory)"},
      {"a cut-off year that is a word",
       [&] { config_with(7, "abc"); },
       {},
       {},
       cfg + " line 7: the cut-off year \"abc\" is no year"},
      {"an empty cut-off year",
       [&] { config_with(7, ""); },
       {},
       {},
       cfg + " line 7: the cut-off year \"\" is no year"},
      {"a cut-off year that is no year of ZIP dates",
       [&] { config_with(7, "1899"); },
       {},
       {},
       cfg + " line 7: the cut-off year \"1899\" gives 3799, not a year from 1980 to 2107"},
      {"no working virus scanner",
       [] {},
       {},
       {"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMD=" + root_ / "no-clamd.ctl"},
       "Uploads not tested, no virus scanner: clamd at " + root_ / "no-clamd.ctl" +
           ": connect: No such file or directory (see tarnove --check)"},
      {"a drop file whose line 1 names no COM port",
       [&] {
         // Here the argument is the drop file itself, so the message repeats that path in upper
         // case with its "/".
         drop_file({{1, "TELNET"}});
       },
       {node_dir + "/DOOR.SYS"},
       {},
       DosForm(node_dir).substr(0, DosForm(node_dir).size() - 1) +
           "/DOOR.SYS line 1 \"TELNET\" names no COM port"},
      {"a drop file whose node is a path",
       [&] {
         // Here the argument is the node directory and the door adds DOOR.SYS after a backslash.
         // The dots and slashes are what make this value no node number.
         drop_file({{4, "../../../../tmp"}});
       },
       {node_dir},
       {},
       DosForm(node_dir) +
           "DOOR.SYS line 4 \"../../../../tmp\" is no node number (1 to 5 letters and digits)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the previous case did to the configuration.
    WriteConfig(config_dir_, ConfigLines(hold_));
    c.set_up();
    // An archive that would fail and be moved if testing began, so that an unchanged tree means
    // something.
    const std::string bytes = DamagedZip(upload_ + "/BAD.ZIP");
    WriteFile(upload_ + "/EICAR.COM", EicarTestString());
    // Taken after set_up and the uploads, so that only changes made by the door can show.
    const auto before = Tree(root_.path());
    ProcessResult result = Run(c.args, c.path_entries);
    EXPECT_EQ(result.status, 1) << result.err;
    // Guards the line below, where size() - 1 would wrap round for an empty output.
    ASSERT_FALSE(result.out.empty());
    // Drops the final line end and keeps what follows the one before it. If there is none, rfind
    // gives npos, and npos + 1 is 0, so the whole text is kept.
    std::string last = result.out.substr(0, result.out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(last, c.message) << result.out;
    EXPECT_EQ(result.out.find("Checking File"), std::string::npos) << result.out;
    EXPECT_EQ(Tree(root_.path()), before) << "nothing may change";
    // Does nothing for the cases that made no node directory.
    std::filesystem::remove_all(node_dir);
  }
}

// Without a tail the door runs locally: an upload named like a drop file is
// never read, used or deleted, whatever its length.
TEST_F(BoardTest, EmptyTailReadsNoDropFileOfTheUploadDirectory) {
  for (size_t lines : {3, 52}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    // A node like "../../x" stops a run with status 1 when the file is read as a drop file, so
    // status 0 below shows that it was not.
    std::map<size_t, std::string> text = {{1, "COM1:"}, {4, "../../x"}};
    std::string upload = DropFileText(text);
    if (lines < 52) upload = "COM1:\r\n9600\r\nY\r\n";
    WriteFile(upload_ + "/DOOR.SYS", upload);
    // NOMOVE is a tail too, but names no drop file, so both runs must be local.
    for (Names args : {Names{}, Names{"NOMOVE"}}) {
      ProcessResult result = Run(args);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      // Searching backwards from position 0 can match only at the start, so this tests that the
      // output begins with the line.
      EXPECT_EQ(result.out.rfind("No drop file named, Entering Local Mode\n", 0), 0u) << result.out;
      EXPECT_EQ(ReadFile(upload_ + "/DOOR.SYS"), upload);
      EXPECT_EQ(ListDirectory(upload_), Names{"DOOR.SYS"});
      // No LOCAL.RUN either: a run without archives creates no log.
      EXPECT_EQ(ListDirectory(config_dir_), (Names{"TARNOVE.CFG"}));
    }
  }
}

TEST_F(BoardTest, EmptyUploadDirectoryLeavesNothingBehind) {
  // An upload directory without archives is a normal end with status 0, not an error.
  ProcessResult result = Run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("No ZIP files found"), std::string::npos) << result.out;
  EXPECT_EQ(ListDirectory(upload_), Names{});
  EXPECT_EQ(ListDirectory(config_dir_), Names{"TARNOVE.CFG"});
}

TEST_F(BoardTest, ArchivesAreAnnouncedInOrderAndCheckedLastToFirst) {
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"}) {
    MakeZip(upload_ + "/" + name + ".ZIP", {{.name = "file.txt", .content = name}});
  }
  // Must be passed over without a mention, as it is no ZIP file.
  WriteFile(upload_ + "/README.TXT", "not an archive");
  ProcessResult result = Run();
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string& out = result.out;
  size_t found[3], checked[3];
  const char* names[3] = {"ALPHA.ZIP", "BRAVO.ZIP", "CHARLIE.ZIP"};
  for (int i = 0; i < 3; ++i) {
    found[i] = out.find(std::string("File Detected ----=> ") + names[i]);
    checked[i] = out.find(std::string("Checking File ----=> ") + names[i]);
    // ASSERT, because a position of npos would make the comparisons below meaningless.
    ASSERT_NE(found[i], std::string::npos) << names[i] << "\n" << out;
    ASSERT_NE(checked[i], std::string::npos) << names[i] << "\n" << out;
  }
  // The comparisons form one chain: ALPHA, BRAVO and CHARLIE are detected, and only then CHARLIE,
  // BRAVO and ALPHA are checked.
  EXPECT_LT(found[0], found[1]);
  EXPECT_LT(found[1], found[2]);
  EXPECT_LT(found[2], checked[2]);
  EXPECT_LT(checked[2], checked[1]);
  EXPECT_LT(checked[1], checked[0]);
  EXPECT_EQ(out.find("README.TXT"), std::string::npos);
  EXPECT_FALSE(FileExists(upload_ + "/TARNOVE"));
  for (const std::string& name : ListDirectory(config_dir_)) {
    // A log is allowed here but not required; anything else would be a leftover.
    EXPECT_TRUE(name == "TARNOVE.CFG" || name == "LOCAL.RUN") << name << " left behind";
  }
}

TEST_F(BoardTest, UploadNamedLikeTheWorkDirectoryStillGetsOne) {
  // Without its extension this upload has the name of the work directory, TARNOVE, and the two
  // must not get in each other's way.
  DamagedZip(upload_ + "/TARNOVE.ZIP");
  ProcessResult result = Run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Checking File ----=> TARNOVE.ZIP"), std::string::npos);
  EXPECT_EQ(ListDirectory(hold_), (Names{"TARNOVE.ZIP", "TARNOVE.ZIP.txt"}));
  EXPECT_EQ(ListDirectory(upload_), Names{});  // the work directory was made and removed
}

TEST_F(BoardTest, FailingArchiveIsMovedToQuarantine) {
  const std::string bytes = DamagedZip(upload_ + "/BAD.ZIP");
  ProcessResult result = Run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("File Has been moved for Sysop Examination!!"), std::string::npos)
      << result.out;
  EXPECT_EQ(ListDirectory(upload_), Names{});
  // The copy must have the very bytes of the upload, damage included.
  EXPECT_EQ(ReadFile(hold_ + "/BAD.ZIP"), bytes);
  EXPECT_EQ(Log(), "        BAD.ZIP Failed CRC Check!\r\n");
  EXPECT_EQ(ListDirectory(config_dir_), (Names{"LOCAL.RUN", "TARNOVE.CFG"}));
}

TEST_F(BoardTest, UploadStaysWhenItsCopyCannotArrive) {
  struct Case {
    const char* what;
    // With quarantine and upload directory the same, source and target are one file, and removing
    // the source after a copy would lose the upload.
    std::string quarantine_dir;
  } cases[] = {
      {"quarantine directory is the upload directory", upload_},
  };
  for (const Case& c : cases) {
    WriteConfig(config_dir_, ConfigLines(c.quarantine_dir));
    const std::string bytes = DamagedZip(upload_ + "/BAD.ZIP");
    WriteFile(config_dir_ + "/LOCAL.RUN", "");
    ProcessResult result = Run();
    // A failed quarantine does not fail the run. It shows in the display and as a second line in
    // the log, after the reason for the move.
    EXPECT_EQ(result.status, 0) << c.what << "\n" << result.err;
    EXPECT_NE(result.out.find("Quarantine failed, file left in place!"), std::string::npos)
        << c.what << "\n"
        << result.out;
    EXPECT_EQ(result.out.find("File Has been moved"), std::string::npos) << c.what;
    EXPECT_EQ(ReadFile(upload_ + "/BAD.ZIP"), bytes) << c.what;
    EXPECT_EQ(Log(),
              "        BAD.ZIP Failed CRC Check!\r\n"
              "        BAD.ZIP could not be quarantined!\r\n")
        << c.what;
  }
}

TEST_F(BoardTest, NoMoveLeavesFailingArchivesInPlace) {
  const std::string bytes = DamagedZip(upload_ + "/BAD.ZIP");
  // Given in lower case here and in upper case elsewhere, so the door must accept both.
  ProcessResult result = Run({"nomove"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\nFAIL\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("File Has been moved"), std::string::npos);
  // Nothing was to be moved, so there must be no word of a failed move either.
  EXPECT_EQ(result.out.find("Quarantine failed"), std::string::npos);
  EXPECT_EQ(ListDirectory(upload_), Names{"BAD.ZIP"});
  EXPECT_EQ(ReadFile(upload_ + "/BAD.ZIP"), bytes);
  EXPECT_EQ(ListDirectory(hold_), Names{});
  EXPECT_EQ(Log(), "        BAD.ZIP Failed CRC Check!\r\n");
}

TEST_F(BoardTest, UploadedFileInTheWayOfTheWorkDirectoryEndsTheRun) {
  // The name is taken by a file, so the work directory cannot be made. The door has to give up
  // with status 1 and may not clear the file away.
  WriteFile(upload_ + "/TARNOVE", "a file, not the work directory");
  const std::string bytes = DamagedZip(upload_ + "/BAD.ZIP");
  ProcessResult result = Run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Path/File access error\nHit any key to return to system\n"),
            std::string::npos)
      << result.out;
  // Both uploads are still there, and the bytes compared below show that the archive was not
  // touched.
  EXPECT_EQ(ListDirectory(upload_), (Names{"BAD.ZIP", "TARNOVE"}));
  EXPECT_EQ(ReadFile(upload_ + "/BAD.ZIP"), bytes);
}

}  // namespace
}  // namespace tarnove::e2e
