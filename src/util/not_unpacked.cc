// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/not_unpacked.h"

namespace tarnove {

namespace {

// Writes and parses a record of three tab-separated fields per CR LF line. Blanking tabs and line
// ends in the fields is what lets the parser split at the first two tabs and trust each CR LF to
// end an entry. Input that does not parse becomes an entry with a reason, so the parsed result is
// never empty.
std::string Field(std::string_view text) {
  std::string field(text);
  for (char& c : field) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return field;
}

}  // namespace

std::string NotUnpackedLine(const NotUnpacked& entry) {
  return Field(entry.archive) + "\t" + Field(entry.member) + "\t" + Field(entry.reason) + "\r\n";
}

NotUnpacked UnfinishedEntry(const std::string& archive) {
  return {archive, "", "unpacking did not finish"};
}

std::vector<NotUnpacked> ParseNotUnpacked(std::string_view record) {
  std::vector<NotUnpacked> entries;
  while (!record.empty()) {
    size_t end = record.find("\r\n");
    if (end == std::string_view::npos) {
      entries.push_back({"", "", "the record of what was not unpacked is cut short"});
      break;
    }
    std::string_view line = record.substr(0, end);
    record.remove_prefix(end + 2);
    size_t first = line.find('\t');
    // Hands npos on when there is no first tab, so one check covers both.
    size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) {
      entries.push_back({"", "", "the record of what was not unpacked is damaged"});
      // The line end was found, so the lines after a damaged one can still be read.
      continue;
    }
    // For "A.ZIP", "B.TXT" and a reason the tabs are at 5 and 11, so the member is 11 - 5 - 1 = 5
    // characters from 6.
    entries.push_back({std::string(line.substr(0, first)),
                       std::string(line.substr(first + 1, second - first - 1)),
                       std::string(line.substr(second + 1))});
  }
  // An empty record is one whose command never got to write it.
  if (entries.empty()) entries.push_back(UnfinishedEntry(""));
  return entries;
}

}  // namespace tarnove
