// SPDX-License-Identifier: GPL-2.0-or-later
// The monotonic clock, for deadlines: a change of the wall clock (an NTP
// step, a sysop setting the date) never moves one.
#ifndef TARNOVE_UTIL_CLOCK_H_
#define TARNOVE_UTIL_CLOCK_H_

#include <cstdint>

namespace tarnove {

// CLOCK_MONOTONIC in milliseconds. A deadline is NowMilliseconds() plus a
// time; by convention a negative deadline is none.
int64_t NowMilliseconds();

// What poll() waits for a deadline: -1 (for ever) when it is negative, 0
// once it has passed, else the milliseconds left, at most INT_MAX.
int PollTimeout(int64_t deadline);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_CLOCK_H_
