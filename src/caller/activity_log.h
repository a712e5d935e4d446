// SPDX-License-Identifier: GPL-2.0-or-later
// The board's activity log.
#ifndef TARNOVE_CALLER_ACTIVITY_LOG_H_
#define TARNOVE_CALLER_ACTIVITY_LOG_H_

#include <string>
#include <string_view>

#include "state/run_state.h"

namespace tarnove {

// Appends 8 blanks and `text`, ended by CR LF, to ActivityLogPath, opening
// and closing the file for the one line. Returns the logged form: the 8
// blanks and the text, without the line end.
std::string LogLine(RunState& s, std::string_view text);

}  // namespace tarnove

#endif  // TARNOVE_CALLER_ACTIVITY_LOG_H_
