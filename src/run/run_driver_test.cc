#include "run/run_driver.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_platform.h"

namespace tarnove {
namespace {

TEST(ParseCommandTailTest, Table) {
  struct Case {
    const char* tail;  // as the run driver stores it: trimmed, upper-cased
    const char* door_dir;
    bool no_move;
  } cases[] = {
      {"C:\\BBS\\DOOR.SYS", "C:\\BBS\\", false},
      {"C:\\BBS", "C:\\BBS\\", false},
      {"C:\\BBS\\", "C:\\BBS\\", false},
      {"DOOR.SYS", "", false},
      {"", "", false},  // the current directory, not the root
      {"/SRV/BBS/NODE1/DOOR.SYS", "/SRV/BBS/NODE1/", false},
      {"/SRV/BBS/NODE1", "/SRV/BBS/NODE1\\", false},
      {"NOMOVE", "NOMOVE", true},
      {"NOMOVE C:\\BBS", "NOMOVE C:\\BBS\\", false},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    RunState s(fake.platform);
    s.DoorDir = c.tail;
    ParseCommandTail(s);
    EXPECT_EQ(s.DoorDir, c.door_dir) << c.tail;
    EXPECT_EQ(s.NoMove, c.no_move) << c.tail;
  }
}

}  // namespace
}  // namespace tarnove
