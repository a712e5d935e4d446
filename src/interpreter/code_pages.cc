// SPDX-License-Identifier: GPL-2.0-or-later
#include "interpreter/code_pages.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "util/fd.h"
#include "util/file_io.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace tarnove {

namespace {

bool ParseHex(std::string_view text, uintptr_t* value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// The next blank-separated field of `line`, taken off its front.
std::string_view NextField(std::string_view* line) {
  size_t start = line->find_first_not_of(' ');
  if (start == std::string_view::npos) {
    *line = {};
    return {};
  }
  line->remove_prefix(start);
  size_t end = line->find(' ');
  std::string_view field = line->substr(0, end);
  line->remove_prefix(end == std::string_view::npos ? line->size() : end);
  return field;
}

}  // namespace

CodePages CodePages::OfThisProcess() {
  UniqueFd maps = OpenFile("/proc/self/maps", O_RDONLY);
  if (!maps.valid()) return CodePages();
  std::string text;
  char buffer[16384];
  ssize_t got;
  while ((got = ReadSome(maps.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
  }
  if (got < 0) return CodePages();
  return FromMaps(text);
}

CodePages CodePages::FromMaps(std::string_view maps) {
  CodePages pages;
  while (!maps.empty()) {
    size_t newline = maps.find('\n');
    std::string_view line = maps.substr(0, newline);
    maps.remove_prefix(newline == std::string_view::npos ? maps.size() : newline + 1);
    // "start-end perms offset dev inode path"
    std::string_view span = NextField(&line);
    std::string_view perms = NextField(&line);
    NextField(&line);  // offset
    NextField(&line);  // device
    NextField(&line);  // inode
    std::string_view path = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    size_t dash = span.find('-');
    Range range{};
    if (dash == std::string_view::npos || !ParseHex(span.substr(0, dash), &range.start) ||
        !ParseHex(span.substr(dash + 1), &range.end) || range.end <= range.start) {
      continue;
    }
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] == 'w') continue;
    if (path.empty() || path[0] != '/') continue;
    pages.ranges_.push_back(range);
  }
  return pages;
}

void CodePages::MapIn() const {
  for (const Range& range : ranges_) {
    ::madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_POPULATE_READ);
  }
}

}  // namespace tarnove
