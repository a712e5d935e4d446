// SPDX-License-Identifier: GPL-2.0-or-later
// Which mappings a forked command's code is mapped in from.
#include "interpreter/code_pages.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnove {
namespace {

TEST(CodePagesTest, TakesTheFileMappingsThatAreNotWritable) {
  const char kMaps[] =
      "55d0c0a00000-55d0c0a21000 r--p 00000000 08:01 1312 /usr/bin/tarnove-cmd\n"
      "55d0c0a21000-55d0c0c3e000 r-xp 00021000 08:01 1312 /usr/bin/tarnove-cmd\n"
      "55d0c0c3e000-55d0c0c40000 rw-p 0023e000 08:01 1312 /usr/bin/tarnove-cmd\n"
      "55d0c1e6e000-55d0c1e8f000 rw-p 00000000 00:00 0    [heap]\n"
      "7f3a40000000-7f3a40021000 r-xp 00000000 00:00 0 \n"
      "7f3a40e28000-7f3a40fbd000 r-xp 00028000 08:01 2201 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f3a41000000-7f3a41800000 rw-s 00000000 00:01 77   /dev/zero (deleted)\n"
      "7ffd8d5e1000-7ffd8d5e3000 r-xp 00000000 00:00 0    [vdso]\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n"
      "not a line at all\n"
      "7f3a41900000-7f3a41800000 r--p 00000000 08:01 2201 /lib/backwards.so\n"
      "7f3a42000000-7f3a42001000 r--p 00000000 08:01 3301 /path with blanks/lib.so";
  const CodePages pages = CodePages::FromMaps(kMaps);
  ASSERT_EQ(pages.ranges().size(), 4u);
  EXPECT_EQ(pages.ranges()[0].start, 0x55d0c0a00000u);
  EXPECT_EQ(pages.ranges()[1].end, 0x55d0c0c3e000u);
  EXPECT_EQ(pages.ranges()[2].start, 0x7f3a40e28000u);
  EXPECT_EQ(pages.ranges()[3].start, 0x7f3a42000000u);
}

int AFunctionOfThisTest() { return 7; }

TEST(CodePagesTest, ThisProcessHasItsOwnCodeAmongThem) {
  const CodePages pages = CodePages::OfThisProcess();
  const auto code = reinterpret_cast<uintptr_t>(&AFunctionOfThisTest);
  bool found = false;
  for (const CodePages::Range& range : pages.ranges()) {
    found = found || (range.start <= code && code < range.end);
  }
  EXPECT_TRUE(found);
  pages.MapIn();
  EXPECT_EQ(AFunctionOfThisTest(), 7);
}

}  // namespace
}  // namespace tarnove
