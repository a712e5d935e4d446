// SPDX-License-Identifier: GPL-2.0-or-later
// Which uploads the door checks: the environment entry TARNOVE_UPLOADS.
#ifndef TARNOVE_RUN_UPLOADS_MODE_H_
#define TARNOVE_RUN_UPLOADS_MODE_H_

#include <optional>
#include <string>

#include "state/run_state.h"

namespace tarnove {

// "zip" (or nothing), "archives" or "all", in any case, blanks around
// ignored; nullopt for any other text.
std::optional<UploadsMode> ParseUploadsMode(const std::string& text);

// Sets s.settings.uploads from TARNOVE_UPLOADS. A value that names no mode
// is a start-up problem: a sysop who asked for more than ZIPs to be
// checked must not have the door check ZIPs alone without a word.
void ReadUploadsMode(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_RUN_UPLOADS_MODE_H_
