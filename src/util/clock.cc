// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/clock.h"

#include <time.h>

#include <algorithm>
#include <climits>

namespace tarnove {

int64_t NowMilliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

int PollTimeout(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - NowMilliseconds();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

}  // namespace tarnove
