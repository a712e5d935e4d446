// SPDX-License-Identifier: GPL-2.0-or-later
// errno as the text of a message.
#ifndef TARNOVE_UTIL_ERRNO_TEXT_H_
#define TARNOVE_UTIL_ERRNO_TEXT_H_

#include <string>

namespace tarnove {

// strerror() of `error`; "unexpected end of file" for 0, which the reading
// helpers of util/file_io.h leave in errno when a file ends early.
std::string ErrnoText(int error);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_ERRNO_TEXT_H_
