// SPDX-License-Identifier: GPL-2.0-or-later
// The door's own options: a command tail beginning with "--" names one,
// since no DOS directory does.
#ifndef TARNOVE_RUN_DOOR_OPTIONS_H_
#define TARNOVE_RUN_DOOR_OPTIONS_H_

#include <optional>
#include <string>

namespace tarnove {

// The usage that --help prints: the command tail and the environment
// entries; a line saying where the guides are follows it.
extern const char kDoorUsage[];

// For a tail that begins with "--", or is "-h" (after leading blanks):
// writes what the option asks for (-h and --help the usage, naming
// `guides` as where the guides are, --version
// "tarnove VERSION") to *out, or a complaint for any other option to
// *error, and returns the exit status (0, or 2 for an unknown option).
// nullopt for any other tail: the door runs. "--check" is the caller's to
// take first (SetupCheckArgument).
std::optional<int> DoorOption(const std::string& tail, const std::string& guides, std::string* out,
                              std::string* error);

}  // namespace tarnove

#endif  // TARNOVE_RUN_DOOR_OPTIONS_H_
