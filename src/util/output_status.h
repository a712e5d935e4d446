// SPDX-License-Identifier: GPL-2.0-or-later
// What a command says, by its exit status, when what it had to write could
// not be written whole (a full disk, a file size limit): its report is not
// to be read as one. tarnove-cmd exits with it, and the door and
// tarnove-test look for it on every command whose output goes to a file.
#ifndef TARNOVE_UTIL_OUTPUT_STATUS_H_
#define TARNOVE_UTIL_OUTPUT_STATUS_H_

#include <cerrno>

namespace tarnove {

// EX_IOERR of sysexits.h, which no command gives for anything else.
inline constexpr int kOutputNotWrittenStatus = 74;

// True for the errors of a write that found no room: no space, a quota, a
// file size limit.
inline bool IsOutOfRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace tarnove

#endif  // TARNOVE_UTIL_OUTPUT_STATUS_H_
