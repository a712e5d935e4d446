// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/identify_report.h"

namespace tarnove {
namespace {

// Formats the lines of an identification report and parses them back, so both halves must agree on
// the blank after the name and on these two fixed texts. The parser trims a line, rules out the
// end line, then takes the first word as the name and the rest as the kind. The reason is written
// for readers of the report and dropped in parsing.
constexpr std::string_view kEndStart = "UNPACK: ";
constexpr std::string_view kEndTail = " file(s) identified";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string IdentifiedLine(const std::string& name, const std::string& kind,
                           const std::string& reason) {
  std::string line = name;
  // Only shorter names are padded, as a bare resize() would cut longer ones.
  if (line.size() < 12) line.resize(12, ' ');
  line += " " + kind;
  if (!reason.empty()) line += " " + reason;
  return line + "\r\n";
}

std::string IdentifiedEndLine(size_t files) {
  return std::string(kEndStart) + std::to_string(files) + std::string(kEndTail) + "\r\n";
}

bool IsIdentifiedEndLine(std::string_view line) {
  line = Trimmed(line);
  // Strictly longer, so something must stand between the two texts, and the subtraction below
  // cannot wrap.
  return line.size() > kEndStart.size() + kEndTail.size() &&
         line.substr(0, kEndStart.size()) == kEndStart &&
         line.substr(line.size() - kEndTail.size()) == kEndTail;
}

std::optional<IdentifiedFile> ParseIdentifiedLine(std::string_view line) {
  line = Trimmed(line);
  if (line.empty() || IsIdentifiedEndLine(line)) return std::nullopt;
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, blank);
  // A DOS name never holds a colon; the lines of a report that is no
  // identification ("UNPACK: Warning! ...") do.
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  // The kind is the whole rest, not one word, so "RAR 1.4" keeps its blank.
  std::string_view kind = Trimmed(line.substr(blank));
  if (kind.empty()) return std::nullopt;
  // "? cannot be opened" becomes plain "?", which callers can compare with kUnreadableKind.
  if (kind.substr(0, 1) == kUnreadableKind) kind = kUnreadableKind;
  return IdentifiedFile{std::string(name), std::string(kind)};
}

}  // namespace tarnove
