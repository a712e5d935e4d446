// SPDX-License-Identifier: GPL-2.0-or-later
#include "interpreter/command_line.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "interpreter/interpreter.h"

namespace tarnove {
namespace {

using Kind = Redirection::Kind;

TEST(CommandLineTest, Parses) {
  struct Case {
    const char* line;
    const char* word;
    std::vector<std::string> args;
    std::vector<Redirection> redirections;
  } cases[] = {
      // The door's own command lines.
      {"DIR  > C:\\BBS\\ZIPFILES.001", "DIR", {}, {{Kind::kOutput, "C:\\BBS\\ZIPFILES.001"}}},
      {"DIR TARNOVE > \\CFG\\ZIPFILES.001",
       "DIR",
       {"TARNOVE"},
       {{Kind::kOutput, "\\CFG\\ZIPFILES.001"}}},
      {"PKUNZIP  -o GAME.ZIP TARNOVE", "PKUNZIP", {"-o", "GAME.ZIP", "TARNOVE"}, {}},
      {"SCAN  TARNOVE\\ > SCANLIST.000", "SCAN", {"TARNOVE\\"}, {{Kind::kOutput, "SCANLIST.000"}}},
      {"PKZIP -z GAME.ZIP < C:\\CFG\\COMMENT.TXT",
       "PKZIP",
       {"-z", "GAME.ZIP"},
       {{Kind::kInput, "C:\\CFG\\COMMENT.TXT"}}},
      {"copy GAME.ZIP C:\\HOLD\\GAME.ZIP", "copy", {"GAME.ZIP", "C:\\HOLD\\GAME.ZIP"}, {}},
      // Redirections anywhere, with or without blanks.
      {"DIR >OUT.TXT", "DIR", {}, {{Kind::kOutput, "OUT.TXT"}}},
      {"DIR>OUT.TXT X", "DIR", {"X"}, {{Kind::kOutput, "OUT.TXT"}}},
      {"<IN.TXT PKZIP -z A.ZIP", "PKZIP", {"-z", "A.ZIP"}, {{Kind::kInput, "IN.TXT"}}},
      {"PKZIP -z A.ZIP <IN.TXT >OUT",
       "PKZIP",
       {"-z", "A.ZIP"},
       {{Kind::kInput, "IN.TXT"}, {Kind::kOutput, "OUT"}}},
      {"DIR >> LOG", "DIR", {}, {{Kind::kAppend, "LOG"}}},
      {"DIR A>B", "DIR", {"A"}, {{Kind::kOutput, "B"}}},
      // Nothing else is special.
      {"COPY A|B C&D;E", "COPY", {"A|B", "C&D;E"}, {}},
      {"DIR \"MY FILE\"", "DIR", {"\"MY", "FILE\""}, {}},
      {"DIR\tX", "DIR\tX", {}, {}},
      {"   ", "", {}, {}},
      {"> EMPTY", "", {}, {{Kind::kOutput, "EMPTY"}}},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<ParsedCommand> parsed = ParseCommandLine(c.line, &error);
    ASSERT_TRUE(parsed.has_value()) << c.line << ": " << error;
    EXPECT_EQ(parsed->word, c.word) << c.line;
    EXPECT_EQ(parsed->args, c.args) << c.line;
    EXPECT_EQ(parsed->redirections, c.redirections) << c.line;
  }
}

TEST(CommandLineTest, RedirectionWithoutFile) {
  for (const char* line : {"DIR >", "DIR > ", "DIR <", "DIR > < X", "DIR >>"}) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(line, &error).has_value()) << line;
    EXPECT_NE(error.find("without a file name"), std::string::npos) << line;
  }
}

TEST(CommandLineTest, FromArguments) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(CommandLineFromArguments(Args{"/C", "DIR  > X"}), "DIR  > X");
  EXPECT_EQ(CommandLineFromArguments(Args{"/c", "dir", ">", "X"}), "dir > X");
  EXPECT_EQ(CommandLineFromArguments(Args{"/C"}), "");
  EXPECT_FALSE(CommandLineFromArguments(Args{}).has_value());
  EXPECT_FALSE(CommandLineFromArguments(Args{"DIR"}).has_value());
  EXPECT_FALSE(CommandLineFromArguments(Args{"/K", "DIR"}).has_value());
}

TEST(CommandLineTest, CommandWordsIgnoreCase) {
  for (const char* word : {"DIR", "dir", "Dir", "COPY", "copy", "PKUNZIP", "pkzip", "Scan"}) {
    EXPECT_NE(FindCommand(word), nullptr) << word;
  }
  for (const char* word : {"", "DEL", "DIRX", "PKUNZIP.EXE", "ls", "D\xC4R"}) {
    EXPECT_EQ(FindCommand(word), nullptr) << word;
  }
  EXPECT_NE(FindCommand("dir"), FindCommand("copy"));
}

}  // namespace
}  // namespace tarnove
