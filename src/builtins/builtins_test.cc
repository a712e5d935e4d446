// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "dospath/listing_cache.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace tarnove {
namespace {

// DIR and COPY resolve their paths through the listings of the command line
// they were given, which the redirections filled: the directories the two
// share are then listed once.
TEST(BuiltinsTest, ResolveThroughTheCommandLinesListings) {
  std::string pattern = std::filesystem::temp_directory_path() / "builtins_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/Upload");
  { std::ofstream(root + "/Upload/Game.Zip") << "PK"; }
  ASSERT_EQ(setenv("TARNOVE_DRIVE_C", root.c_str(), 1), 0);

  struct Case {
    const char* command;
    CommandHandler handler;
    std::vector<std::string> args;
    const char* shown;
  } const cases[] = {
      {"DIR", RunDir, {"C:\\UPLOAD"}, "Directory of C:\\UPLOAD"},
      {"COPY", RunCopy, {"C:\\UPLOAD\\GAME.ZIP", "C:\\COPY.ZIP"}, "1 file(s) copied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ListingCache listings;
    std::ostringstream out, err;
    CommandIo io{out, err, 0, &listings};
    EXPECT_EQ(c.handler(c.args, io), 0) << err.str();
    EXPECT_THAT(out.str(), ::testing::HasSubstr(c.shown));
    EXPECT_GT(listings.listings(), 0u);
  }
  EXPECT_TRUE(std::filesystem::exists(root + "/COPY.ZIP"));

  unsetenv("TARNOVE_DRIVE_C");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tarnove
