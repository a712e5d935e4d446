// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/archive_copy.h"

#include "util/ascii.h"

namespace tarnove {

std::string ArchiveCopyName(std::string_view dos_name) {
  return AsciiUpperCase(dos_name) + kArchiveCopySuffix;
}

std::string PlainCopyName(std::string_view dos_name) { return ArchiveCopyName(dos_name) + "-"; }

std::optional<std::string> ArchiveOfCopy(std::string_view host_name) {
  constexpr std::string_view kSuffix = kArchiveCopySuffix;
  if (host_name.size() <= kSuffix.size() || !host_name.ends_with(kSuffix)) return std::nullopt;
  std::string_view name = host_name.substr(0, host_name.size() - kSuffix.size());
  if (name.front() == '.') return std::nullopt;
  // The name goes into report lines: only what a DOS name may hold.
  for (char c : name) {
    bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit &&
        std::string_view(".!#$%&'()-@^_`{}~").find(c) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(name);
}

}  // namespace tarnove
