// SPDX-License-Identifier: GPL-2.0-or-later
// Times as the member listings show them: MS-DOS date and time words in
// local time, as PKZIP stored them.
#ifndef TARNOVE_FORMATS_COMMON_DOS_TIME_H_
#define TARNOVE_FORMATS_COMMON_DOS_TIME_H_

#include <cstdint>

namespace tarnove::formats {

// The local time of `unix_time` as DOS date and time words (seconds in
// steps of two); both 0 for a time DOS cannot hold (before 1980, after 2107).
void UnixTimeToDos(int64_t unix_time, uint16_t* dos_date, uint16_t* dos_time);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_COMMON_DOS_TIME_H_
