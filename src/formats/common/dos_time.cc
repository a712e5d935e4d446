// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/common/dos_time.h"

#include <ctime>

namespace tarnove::formats {

// Packs local time into DOS words once the year fits the seven bits counted from 1980. Both
// outputs are zeroed first, so either early return leaves 0. Odd seconds round down: 59 is stored
// as 29.
void UnixTimeToDos(int64_t unix_time, uint16_t* dos_date, uint16_t* dos_time) {
  *dos_date = 0;
  *dos_time = 0;
  time_t t = static_cast<time_t>(unix_time);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return;
  int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return;
  *dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace tarnove::formats
