// SPDX-License-Identifier: GPL-2.0-or-later
// The report of "UNPACK -i FILES", which the door reads to tell its uploads
// apart by content: one line per file, its DOS name padded to 12, a blank
// and its kind; then an end line, without which the report was cut short.
// DOS names hold no blank, so the name is the line's first word.
#ifndef TARNOVE_UTIL_IDENTIFY_REPORT_H_
#define TARNOVE_UTIL_IDENTIFY_REPORT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnove {

// The kind of a file that is no archive known to the readers.
inline constexpr char kNoArchiveKind[] = "-";
// The kind of a file that could not be read; its reason follows.
inline constexpr char kUnreadableKind[] = "?";

struct IdentifiedFile {
  std::string name;  // DOS name
  std::string kind;  // "ZIP", "ARJ", "RAR 1.4", kNoArchiveKind or kUnreadableKind
};

// A file's line, ending in CR LF; `reason` only after kUnreadableKind.
std::string IdentifiedLine(const std::string& name, const std::string& kind,
                           const std::string& reason = "");

// "UNPACK: 3 file(s) identified", ending in CR LF.
std::string IdentifiedEndLine(size_t files);

// The file a line names; nullopt for the end line and any other line.
std::optional<IdentifiedFile> ParseIdentifiedLine(std::string_view line);

bool IsIdentifiedEndLine(std::string_view line);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_IDENTIFY_REPORT_H_
