// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/program_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace tarnove {
namespace {

TEST(CommandTimeoutTest, WholeSecondsFromOneToADay) {
  struct Case {
    const char* text;
    std::optional<int> seconds;
  } cases[] = {{"1", 1},
               {"600", 600},
               {"86400", 86400},
               {"0", std::nullopt},
               {"86401", std::nullopt},
               {"", std::nullopt},
               {"10s", std::nullopt},
               {"-5", std::nullopt},
               {"999999", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCommandTimeout(c.text), c.seconds);
  }
}

// The program and what it started are stopped together at the bound.
TEST(HostProgramRunnerTest, StopsTheWholeGroupAtItsTimeBound) {
  ::setenv("TARNOVE_COMMAND_TIMEOUT", "1", 1);
  HostProgramRunner runner;
  ::unsetenv("TARNOVE_COMMAND_TIMEOUT");
  EXPECT_EQ(runner.time_bound_seconds(), 1);
  int status = -1;
  EXPECT_EQ(runner.Run("/bin/sh", {"-c", "sleep 60 & sleep 60"}, &status), ETIMEDOUT);
  EXPECT_EQ(runner.Run("/bin/sh", {"-c", "exit 3"}, &status), 0);
  EXPECT_EQ(status, 3);
}

}  // namespace
}  // namespace tarnove
