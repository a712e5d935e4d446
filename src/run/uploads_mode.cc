// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/uploads_mode.h"

#include "platform/environment.h"
#include "text/text.h"
#include "util/ascii.h"

namespace tarnove {

std::optional<UploadsMode> ParseUploadsMode(const std::string& text) {
  // Trimming comes before the test for empty, so a value of blanks alone means ZIPs, as an unset
  // entry does; " ALL " gives kAll.
  const std::string word = AsciiLowerCase(Trim(text));
  if (word.empty() || word == "zip") return UploadsMode::kZip;
  if (word == "archives") return UploadsMode::kArchives;
  if (word == "all") return UploadsMode::kAll;
  return std::nullopt;
}

void ReadUploadsMode(RunState& s) {
  const std::string value = s.platform.environment.Get("TARNOVE_UPLOADS");
  std::optional<UploadsMode> mode = ParseUploadsMode(value);
  if (!mode) {
    // Quotes the value as it was set, not the trimmed lower-case word. Returning here leaves
    // s.settings.uploads unchanged.
    NoteStartUpProblem(s, "TARNOVE_UPLOADS is \"" + value + "\": it must be zip, archives or all");
    return;
  }
  s.settings.uploads = *mode;
}

}  // namespace tarnove
