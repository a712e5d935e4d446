// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/dos_name.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tarnove {
namespace {

// Checks the DOS naming functions mainly through tables of inputs and expected results, with no
// files or shared fixtures. A loop runs each table through EXPECT macros, so a failing row is
// reported with its input or label and the later rows still run.
TEST(DosNameTest, ValidNames) {
  // The rows sit on the limits: a base of eight characters passes and nine fail. The two rows
  // starting with ")-@" have the same full-length base, so only the four-character extension makes
  // the first one invalid.
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"A", true},          {"README.TXT", true},     {"readme.txt", true},  {"ABCDEFGH.ZIP", true},
      {"ABCDEFGHI", false}, {"A.ZIPS", false},        {"A.", false},         {".ZIP", false},
      {"A.B.C", false},     {"MY FILE", false},       {"A>B", false},        {"A;B", false},
      {"~!#$%&'(", true},   {")-@^_`{}.~~~~", false}, {")-@^_`{}.~!", true}, {"A+B", false},
      {"", false},          {"\xC3\xA9.TXT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValid83Name(c.name), c.valid) << c.name;
}

// The names of one directory, in byte order, and the DOS name each gets.
TEST(DosNameTest, AssignDosNames) {
  struct Case {
    const char* what;
    std::vector<std::string> host_names;  // in byte order
    // Element i belongs to host_names[i], so the order of the input decides the numbers.
    // "longname_10.txt" sorts second and gets ~2, while "longname_9.txt" comes tenth and is the
    // one whose prefix shrinks, to LONGN~10.TXT.
    std::vector<std::string> dos_names;
  } cases[] = {
      {"valid names keep themselves, the first in byte order wins",
       {"README.TXT", "Readme.Txt", "readme.txt"},
       {"README.TXT", "README~1.TXT", "README~2.TXT"}},
      {"a leading dot is dropped", {".evil.zip", "game.zip"}, {"EVIL~1.ZIP", "GAME.ZIP"}},
      {"invalid characters are dropped",
       {"Tarnove-Config", "a>b;c.zip", "archive.tar.gz", "my file.zip"},
       {"TARNOV~1", "ABC~1.ZIP", "ARCHIV~1.GZ", "MYFILE~1.ZIP"}},
      {"nothing valid left",
       {"+++", ".profile", "FOO.", "x.+++", "\xC3\xA9t\xC3\xA9.txt"},
       {"_~1", "_~1.PRO", "FOO~1", "X~1", "T~1.TXT"}},
      {"a host name like an alias keeps it",
       {"LONGNA~1.TXT", "long name.txt"},
       {"LONGNA~1.TXT", "LONGNA~2.TXT"}},
      {"longer numbers shorten the prefix",
       {"longname_1.txt", "longname_10.txt", "longname_2.txt", "longname_3.txt", "longname_4.txt",
        "longname_5.txt", "longname_6.txt", "longname_7.txt", "longname_8.txt", "longname_9.txt"},
       {"LONGNA~1.TXT", "LONGNA~2.TXT", "LONGNA~3.TXT", "LONGNA~4.TXT", "LONGNA~5.TXT",
        "LONGNA~6.TXT", "LONGNA~7.TXT", "LONGNA~8.TXT", "LONGNA~9.TXT", "LONGN~10.TXT"}},
      {"no names", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `fixed` keeps its null default, so these rows cover only the valid-name pass and the alias
    // pass.
    EXPECT_EQ(AssignDosNames(c.host_names), c.dos_names);
  }
}

TEST(DosNameTest, SeparatorsAndDrives) {
  EXPECT_TRUE(IsDosSeparator('\\'));
  EXPECT_TRUE(IsDosSeparator('/'));
  EXPECT_FALSE(IsDosSeparator(':'));
  for (const char* path : {"C:", "c:\\X", "Z:X"}) EXPECT_TRUE(HasDriveLetter(path)) << path;
  // "\C:" fails because the colon must be the second character; the empty and one-character paths
  // check that the length is tested before indexing.
  for (const char* path : {"", "C", "1:", "\\C:", "::"}) EXPECT_FALSE(HasDriveLetter(path)) << path;
}

TEST(DosNameTest, SplitDosPath) {
  // The rows separate a root, which keeps its separator, from other directories, which lose it.
  // "C:X" has no separator, yet its drive still goes to the directory, and a path ending in a
  // separator has an empty name.
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"TARNOVE\\*.ZIP", "TARNOVE", "*.ZIP"},
      {"A.ZIP", "", "A.ZIP"},
      {"\\X", "\\", "X"},
      {"/X", "/", "X"},
      {"C:\\X", "C:\\", "X"},
      {"C:X", "C:", "X"},
      {"A\\\\B", "A", "B"},
      {"C:\\Q\\", "C:\\Q", ""},
      {"\\\\X", "\\", "X"},
      {"/SRV/BBS/TARNOVE.001", "/SRV/BBS", "TARNOVE.001"},
  };
  for (const Case& c : cases) {
    DosPathParts parts = SplitDosPath(c.path);
    // The std::string on the left makes this a comparison of text, not of pointers.
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

TEST(DosNameTest, MatchesWildcard) {
  // Two rows fix results that differ from common shell globbing: "*" does not match "GAME.ZIP", as
  // its extension part is empty, and "*.*" matches "GAME", which has no dot.
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"GAME.ZIP", "*.ZIP", true},
      {"GAME.ZIP", "*.zip", true},
      {"GAME.ZI_", "*.ZIP", false},
      {"GAME", "*.ZIP", false},
      {"GAME", "*.*", true},
      {"GAME.ZIP", "*.*", true},
      {"GAME.ZIP", "*", false},
      {"GAME", "*", true},
      {"A1.TXT", "A?.TXT", true},
      {"A.TXT", "A?.TXT", false},
      {"AB.TXT", "A*B.TXT", true},
      {"GAME.ZIP", "game.zip", true},
      {"GAME.ZIP", "GAMES.ZIP", false},
      {"EVIL~1.ZIP", "*.Z?P", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

TEST(DosNameTest, DosSafeMemberName) {
  // Dots are replaced only when nothing else is in the base name: "a/.." becomes "__", but
  // "..hidden" stays as it is. "dir/" has an empty base name and so gives "_".
  struct Case {
    const char* stored;
    const char* safe;
  } cases[] = {
      {"cincin.wav", "cincin.wav"},
      {"docs/readme.txt", "readme.txt"},
      {"..\\..\\autoexec.bat", "autoexec.bat"},
      {"/etc/passwd", "passwd"},
      {"my file>x;y|z.txt", "my_file_x_y_z.txt"},
      {"dir/", "_"},
      {"", "_"},
      {"a/..", "__"},
      {".", "_"},
      {"..hidden", "..hidden"},
      {"\xC3\xA9t\xC3\xA9.txt", "__t__.txt"},
      {"long.name.tar.gz", "long.name.tar.gz"},
  };
  for (const Case& c : cases) EXPECT_EQ(DosSafeMemberName(c.stored), c.safe) << c.stored;
}

}  // namespace
}  // namespace tarnove
