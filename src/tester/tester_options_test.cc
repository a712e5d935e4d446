// SPDX-License-Identifier: GPL-2.0-or-later
#include "tester/tester_options.h"

#include <gtest/gtest.h>

namespace tarnove {
namespace {

using Args = std::vector<std::string>;

// Runs the parser on one row of arguments at a time and compares the error text and, for good
// arguments, every field of the result. A new option needs a row here and a comparison in the
// loop.
TEST(TesterOptionsTest, Table) {
  struct Case {
    const char* what;
    Args args;
    // Also decides which outcome the row expects: any text means the parser must return nullopt.
    const char* error;  // "" when the arguments are good
    // Members a row does not name keep their defaults, so the row also checks that options not
    // given stay unset.
    TesterOptions expected;
  } cases[] = {
      {"one file", {"/srv/up/a.zip"}, "", {.files = {"/srv/up/a.zip"}}},
      {"every option",
       {"--config", "c.cfg", "--no-move", "--verdict-only", "--log", "t.log", "a", "b"},
       "",
       {.config = "c.cfg",
        .log = "t.log",
        .no_move = true,
        .verdict_only = true,
        .files = {"a", "b"}}},
      {"-- ends the options", {"--", "--no-move"}, "", {.files = {"--no-move"}}},
      {"options stop at the first file", {"a", "--no-move"}, "", {.files = {"a", "--no-move"}}},
      {"help without a file", {"--help"}, "", {.help = true}},
      {"version without a file", {"--version"}, "", {.version = true}},
      {"no file", {"--no-move"}, "tarnove-test: no file to test (see tarnove-test --help)", {}},
      {"no value", {"--config"}, "tarnove-test: --config needs a file", {}},
      {"unknown",
       {"--move", "a"},
       "tarnove-test: unknown option --move (see tarnove-test --help)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each row, since the parser does not clear it on success and an earlier row's text
    // would remain.
    std::string error;
    std::optional<TesterOptions> options = ParseTesterOptions(c.args, &error);
    EXPECT_EQ(error, c.error);
    // A mismatch here ends the whole test, so later rows do not run.
    ASSERT_EQ(options.has_value(), std::string(c.error).empty());
    if (!options) continue;
    EXPECT_EQ(options->config, c.expected.config);
    EXPECT_EQ(options->log, c.expected.log);
    EXPECT_EQ(options->no_move, c.expected.no_move);
    EXPECT_EQ(options->verdict_only, c.expected.verdict_only);
    EXPECT_EQ(options->help, c.expected.help);
    EXPECT_EQ(options->version, c.expected.version);
    EXPECT_EQ(options->files, c.expected.files);
  }
}

}  // namespace
}  // namespace tarnove
