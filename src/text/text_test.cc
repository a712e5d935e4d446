// SPDX-License-Identifier: GPL-2.0-or-later
#include "text/text.h"

#include <gtest/gtest.h>

namespace tarnove {
namespace {

TEST(TextTest, TrimRemovesBlanksOnly) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta\t "), "\ta\t");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x "), "  x");
}

TEST(TextTest, UpperCaseChangesAsciiLettersOnly) {
  EXPECT_EQ(UpperCase("abz AZ09 \xe4\x82"), "ABZ AZ09 \xe4\x82");
  EXPECT_EQ(UpperCase("c:\\hold"), "C:\\HOLD");
}

TEST(TextTest, MidAndLeftCountFromOne) {
  EXPECT_EQ(Mid("ABCDEFGHIJ", 9, 21), "IJ");
  EXPECT_EQ(Mid("ABC", 4, 5), "");
  EXPECT_EQ(Mid("ABC", 2, 2), "B");
  EXPECT_EQ(Left("ABC", 12), "ABC");
  EXPECT_EQ(Left("ABCDEFGH", 7), "ABCDEFG");
}

TEST(TextTest, TextToNumber) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},          {"word", 0},       {"1992", 1992},   {"  91", 91},
      {"12-24-91", 12}, {"1 9 9 2", 1992}, {"\t1\r\n2", 12}, {"-5", -5},
      {"- 5", -5},      {"+7", 7},         {"1.5", 1.5},     {".5", .5},
      {"1.2.3", 1.2},   {"1E3", 1000},     {"1d2", 100},     {"2.5E-1", .25},
      {"1E", 1},        {"1E+", 1},        {"3x", 3},        {"-", 0},
      {"0", 0},         {"07", 7},         {"X", 0},         {"19920000", 19920000},
      {"1E 2", 100},    {"  -  .5e1", -5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TextToNumber(c.text), c.value) << c.text;
}

TEST(TextTest, HoldsNumber) {
  struct Case {
    const char* text;
    bool holds;
  } cases[] = {
      {"1992", true},     {" 92", true},  {"-5", true},   {".5", true}, {"1 9 9 2", true},
      {"12-24-91", true}, {"", false},    {"abc", false}, {"-", false}, {".", false},
      {"..5", false},     {"+ .", false}, {"E5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HoldsNumber(c.text), c.holds) << '"' << c.text << '"';
}

TEST(TextTest, NumberToText) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1992, " 1992"},
      {3799, " 3799"},
      {0, " 0"},
      {.5f, " .5"},
      {-3, "-3"},
      {1992.5f, " 1992.5"},
      {1234567, " 1234567"},
      {9999999, " 9999999"},
      {10000000, " 1E+07"},
      {12345678, " 1.234568E+07"},
      {1234567.5f, " 1234568"},  // an exact tie rounds up
      {9999999.5f, " 1E+07"},    // becomes 10000000.0f as a float; rounding carries
      {.001f, " .001"},
      {1e-8f, " 1E-08"},
      {-1.5e20f, "-1.5E+20"},
      {100, " 100"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberToText(c.value), c.text) << c.value;
}

TEST(TextTest, EscapeControlBytes) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"GAME.ZIP Virus Detected!!!", "GAME.ZIP Virus Detected!!!"},
      {"a\r\nCheck: none\r\n.zip", "a\\r\\nCheck: none\\r\\n.zip"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {std::string("\0\t\x1f\x7f", 4), "\\x00\t\\x1f\\x7f"},
      {"C:\\UPLOAD\\x1b.ZIP \xC3\xA9", "C:\\UPLOAD\\x1b.ZIP \xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlBytes(c.text), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace tarnove
