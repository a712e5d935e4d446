// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/pinned_names.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dospath/dos_path.h"
#include "gtest/gtest.h"
#include "util/environment.h"

namespace tarnove {
namespace {

class PinnedNamesTest : public testing::Test {
 protected:
  PinnedNamesTest() {
    std::string pattern = std::filesystem::temp_directory_path() / "pinned_names_test_XXXXXX";
    dir_ = mkdtemp(pattern.data());
  }
  ~PinnedNamesTest() override {
    SetPinnedNames({});
    std::filesystem::remove_all(dir_);
  }

  void Add(const std::string& name, const std::string& content = "x") const {
    FILE* file = std::fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  void Pin() {
    NamePins pins = PinnedNames();
    int error = 0;
    ASSERT_TRUE(PinDirectory(dir_, &pins, &error)) << error;
    SetPinnedNames(std::move(pins));
  }
  std::string Resolve(const std::string& dos_name) const {
    return ToHostPath(dos_name, [this](char) { return dir_; });
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::map<std::string, std::string> View() const {
    int error = 0;
    std::map<std::string, std::string> view;
    std::optional<std::vector<DosEntry>> entries = ReadDosView(dir_, &error);
    EXPECT_TRUE(entries.has_value()) << error;
    if (entries) {
      for (const DosEntry& entry : *entries) view[entry.host_name] = entry.dos_name;
    }
    return view;
  }

  std::string dir_;
};

// An upload that lands mid-run takes a free alias; the queued ones keep
// theirs, in the view and in resolution.
TEST_F(PinnedNamesTest, ALaterArrivalTakesAFreeAlias) {
  Add("my game a.zip");
  Add("my game b.zip");
  Add("README.TXT");
  Pin();
  Add("my game 0.zip");
  Add("mygame~1.zip");  // a host name that looks like a pinned alias
  EXPECT_EQ(View(), (std::map<std::string, std::string>{{"README.TXT", "README.TXT"},
                                                        {"my game 0.zip", "MYGAME~3.ZIP"},
                                                        {"my game a.zip", "MYGAME~1.ZIP"},
                                                        {"my game b.zip", "MYGAME~2.ZIP"},
                                                        {"mygame~1.zip", "MYGAME~4.ZIP"}}));
  EXPECT_EQ(Resolve("C:\\MYGAME~1.ZIP"), Path("my game a.zip"));
  EXPECT_EQ(Resolve("C:\\MYGAME~2.ZIP"), Path("my game b.zip"));
  EXPECT_EQ(Resolve("C:\\MYGAME~3.ZIP"), Path("my game 0.zip"));
  EXPECT_EQ(Resolve("C:\\MYGAME~4.ZIP"), Path("mygame~1.zip"));
  EXPECT_EQ(Resolve("C:\\README.TXT"), Path("README.TXT"));
  // Pinning again keeps every name and adds the newcomers with theirs.
  Pin();
  EXPECT_EQ(View()["my game 0.zip"], "MYGAME~3.ZIP");
  EXPECT_EQ(Resolve("C:\\MYGAME~2.ZIP"), Path("my game b.zip"));
}

// A pinned name whose file was replaced or removed names no file: nothing
// can be read, written or created through it. Once the run itself has
// replaced the file and pinned it again, the name is good once more.
TEST_F(PinnedNamesTest, APinnedNameNamesOnlyItsOwnFile) {
  Add("my game b.zip", "infected");
  Pin();
  Add("other.zip", "clean");
  ASSERT_EQ(std::rename(Path("other.zip").c_str(), Path("my game b.zip").c_str()), 0);
  const std::string replaced = Resolve("C:\\MYGAME~1.ZIP");
  struct stat st;
  EXPECT_NE(::lstat(replaced.c_str(), &st), 0) << replaced;
  EXPECT_LT(::open(replaced.c_str(), O_WRONLY | O_CREAT, 0600), 0) << replaced;

  NamePins pins = PinnedNames();
  EXPECT_TRUE(Repin(dir_, "MYGAME~1.ZIP", &pins).has_value());
  SetPinnedNames(pins);
  EXPECT_EQ(Resolve("C:\\MYGAME~1.ZIP"), Path("my game b.zip"));

  ASSERT_EQ(::unlink(Path("my game b.zip").c_str()), 0);
  Add("MYGAME~1.ZIP", "a newcomer named like the alias");
  const std::string gone = Resolve("C:\\MYGAME~1.ZIP");
  EXPECT_NE(::lstat(gone.c_str(), &st), 0) << gone;
  EXPECT_EQ(View()["MYGAME~1.ZIP"], "MYGAME~2.ZIP");
}

// The table the door writes is what every command reads.
TEST_F(PinnedNamesTest, TheTableGoesWholeThroughItsFile) {
  Add("a\r\nb.zip");
  Add("GAME.ZIP");
  Pin();
  const std::string file = Path("pins");
  ASSERT_EQ(SavePinnedNames(file, PinnedNames()), 0);
  const std::string text = FormatPinnedNames(PinnedNames());
  SetPinnedNames({});
  std::string error;
  ASSERT_TRUE(
      LoadPinnedNames(ListEnvironment({std::string(kPinnedNamesEntry) + "=" + file}), &error))
      << error;
  EXPECT_EQ(FormatPinnedNames(PinnedNames()), text);
  EXPECT_EQ(Resolve("C:\\AB~1.ZIP"), Path("a\r\nb.zip"));

  // A name pinned again is one line more, taken in by a process that read
  // the table before as by one that reads it afresh.
  Add("newer.zip", "the rewritten archive");
  ASSERT_EQ(std::rename(Path("newer.zip").c_str(), Path("GAME.ZIP").c_str()), 0);
  EXPECT_NE(::access(Resolve("C:\\GAME.ZIP").c_str(), F_OK), 0);  // not the file pinned
  NamePins pins = PinnedNames();
  std::optional<Repinned> repinned = Repin(dir_, "GAME.ZIP", &pins);
  ASSERT_TRUE(repinned.has_value());
  ASSERT_EQ(AddRepin(file, *repinned), 0);
  ASSERT_TRUE(
      LoadPinnedNames(ListEnvironment({std::string(kPinnedNamesEntry) + "=" + file}), &error))
      << error;
  EXPECT_EQ(Resolve("C:\\GAME.ZIP"), Path("GAME.ZIP"));
  SetPinnedNames({});
  ASSERT_TRUE(
      LoadPinnedNames(ListEnvironment({std::string(kPinnedNamesEntry) + "=" + file}), &error));
  EXPECT_EQ(Resolve("C:\\GAME.ZIP"), Path("GAME.ZIP"));
  EXPECT_EQ(FormatPinnedNames(PinnedNames()), FormatPinnedNames(pins));

  // No file yet: no pins. Anything but a whole table: refused.
  EXPECT_TRUE(LoadPinnedNames(ListEnvironment({std::string(kPinnedNamesEntry) + "=" + file + "x"}),
                              &error));
  EXPECT_TRUE(PinnedNames().empty());
  const std::string line = text.substr(text.find("\nP ") + 1);
  for (const std::string& bad :
       {std::string(), text.substr(0, text.size() - 1), "tarnove-pinned-names 1\n" + line,
        text + line, text + "P 1 2 X.ZIP 4\n", text + "P 1 2 X.ZIP 4A\n", text + "P 1 2 x.zip 41\n",
        text + "P 1 2 X.ZIP 612f62\n", text + text.substr(text.find('\n') + 1), text + "D 01 2\n",
        text + "junk\n", text + "R 1 2 3 4 GAME.ZIP\n", text + "R 1 2 3 GAME.ZIP\n",
        std::string("tarnove-pinned-names 1\nR 1 2 3 4 GAME.ZIP\n")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePinnedNames(bad).has_value());
  }
}

}  // namespace
}  // namespace tarnove
