// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/dos_name.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "util/ascii.h"

namespace tarnove {

namespace {

// Gives a directory's host names their DOS names and takes paths, patterns and stored member names
// apart, keeping no state between calls. AssignDosNames fills one element per host name: fixed
// names first, then names already valid, then numbered aliases. An empty element means not yet
// named, and these steps share one set of taken names. IsDosNameCharacter is the single character
// rule behind validity, alias parts and member names.
std::string ValidCharacters(std::string_view text, size_t limit) {
  std::string result;
  for (char c : text) {
    if (result.size() == limit) break;
    if (IsDosNameCharacter(c)) result += AsciiUpper(c);
  }
  return result;
}

size_t DigitCount(unsigned n) {
  size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// Aliases of names that share their first six valid characters and their
// extension walk the same sequence of candidates, so each such group
// remembers where it stopped: without that, thousands of
// "longname_NNNN.txt" would make the view quadratic.
std::vector<std::string> AssignDosNames(const std::vector<std::string>& host_names,
                                        const FixedNames* fixed) {
  std::vector<std::string> dos_names(host_names.size());
  std::unordered_set<std::string> taken;
  taken.reserve(host_names.size() * 2 + (fixed ? fixed->host_name_of.size() : 0));
  if (fixed != nullptr) {
    for (const auto& [dos_name, host_name] : fixed->host_name_of) taken.insert(dos_name);
    for (size_t i = 0; i < host_names.size(); ++i) {
      auto it = fixed->dos_name_of.find(host_names[i]);
      // Nothing is inserted into `taken` here, so this relies on host_name_of holding the same DOS
      // names as dos_name_of; one missing there could be given out twice.
      if (it != fixed->dos_name_of.end()) dos_names[i] = it->second;
    }
  }
  // This pass ends before any alias is made, so "longna~1.txt" keeps LONGNA~1.TXT although "long
  // name.txt" sorts earlier and would otherwise claim it.
  for (size_t i = 0; i < host_names.size(); ++i) {
    if (!dos_names[i].empty() || !IsValid83Name(host_names[i])) continue;
    std::string upper = AsciiUpperCase(host_names[i]);
    if (taken.insert(upper).second) dos_names[i] = std::move(upper);
  }
  std::unordered_map<std::string, unsigned> next_number;
  for (size_t i = 0; i < host_names.size(); ++i) {
    if (!dos_names[i].empty()) continue;
    std::string_view host = host_names[i];
    // The last dot counts: "archive.tar.gz" gives ARCHIV and .GZ, while ".profile" has an empty
    // base and becomes "_~1.PRO".
    size_t dot = host.rfind('.');
    std::string_view base = dot == std::string_view::npos ? host : host.substr(0, dot);
    std::string prefix = ValidCharacters(base, 6);
    if (prefix.empty()) prefix = "_";
    std::string extension;
    if (dot != std::string_view::npos) {
      extension = ValidCharacters(host.substr(dot + 1), 3);
      if (!extension.empty()) extension.insert(0, ".");
    }
    // A new key starts at 0, which the next line turns into 1. The prefix holds no dot, so
    // different prefix and extension pairs cannot share a key.
    unsigned& number = next_number[prefix + extension];
    if (number == 0) number = 1;
    for (;; ++number) {
      size_t digits = DigitCount(number);
      // One of the eight characters is the "~": number 9 leaves room for six prefix characters,
      // number 10 for five, as in LONGN~10. The test keeps the unsigned subtraction from wrapping.
      size_t room = digits < 7 ? 7 - digits : 0;
      std::string candidate = prefix.substr(0, room) + "~" + std::to_string(number) + extension;
      // The insert can fail even for a fresh number, because valid names, fixed names and
      // shortened prefixes of other groups share the set.
      if (taken.insert(candidate).second) {
        dos_names[i] = std::move(candidate);
        ++number;
        break;
      }
    }
  }
  return dos_names;
}

namespace {

// Matches one part (name or extension) of a DOS name against its pattern.
bool MatchesPart(std::string_view text, std::string_view pattern) {
  size_t i = 0;
  for (char p : pattern) {
    // The pattern after "*" is never looked at, so "A*B" also matches "AC"; an empty rest matches
    // too.
    if (p == '*') return true;
    if (i == text.size()) return false;
    if (p != '?' && AsciiUpper(p) != AsciiUpper(text[i])) return false;
    ++i;
  }
  return i == text.size();
}

void SplitAtLastDot(std::string_view text, std::string_view* name, std::string_view* ext) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    *name = text;
    *ext = std::string_view();
  } else {
    *name = text.substr(0, dot);
    *ext = text.substr(dot + 1);
  }
}

}  // namespace

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDriveLetter(std::string_view dos_path) {
  return dos_path.size() >= 2 && dos_path[1] == ':' &&
         ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') || (dos_path[0] >= 'a' && dos_path[0] <= 'z'));
}

bool IsDosNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool IsValid83Name(std::string_view name) {
  size_t dot = name.find('.');
  // Without a dot this is the whole name. Splitting at the first dot leaves "B.C" as the extension
  // of "A.B.C", which the character check then refuses.
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (!std::all_of(base.begin(), base.end(), IsDosNameCharacter)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view ext = name.substr(dot + 1);
  return !ext.empty() && ext.size() <= 3 && std::all_of(ext.begin(), ext.end(), IsDosNameCharacter);
}

DosPathParts SplitDosPath(std::string_view dos_path) {
  size_t last = dos_path.find_last_of("\\/");
  size_t drive = HasDriveLetter(dos_path) ? 2 : 0;
  if (last == std::string_view::npos || last < drive) {
    return {std::string(dos_path.substr(0, drive)), std::string(dos_path.substr(drive))};
  }
  std::string name(dos_path.substr(last + 1));
  // A run of separators before the name is dropped as one, but never past the drive: "C:\X" stops
  // at 2 and becomes 3, giving "C:\".
  size_t dir_end = last;
  while (dir_end > drive && IsDosSeparator(dos_path[dir_end - 1])) --dir_end;
  // A directory that is only the root keeps its separator.
  if (dir_end == drive) dir_end = drive + 1;
  return {std::string(dos_path.substr(0, dir_end)), std::move(name)};
}

// A pattern without a dot has an empty extension part, so "*" matches "GAME" but not "GAME.ZIP",
// while "*.*" matches both.
bool MatchesWildcard(std::string_view dos_name, std::string_view pattern) {
  std::string_view name, ext, pattern_name, pattern_ext;
  SplitAtLastDot(dos_name, &name, &ext);
  SplitAtLastDot(pattern, &pattern_name, &pattern_ext);
  return MatchesPart(name, pattern_name) && MatchesPart(ext, pattern_ext);
}

std::string DosSafeMemberName(std::string_view stored_name) {
  size_t last = stored_name.find_last_of("\\/");
  std::string_view base =
      last == std::string_view::npos ? stored_name : stored_name.substr(last + 1);
  std::string result;
  result.reserve(base.size());
  bool only_dots = true;
  for (char c : base) {
    if (c != '.') only_dots = false;
    // One byte in gives one byte out, with case and length kept, so a two-byte UTF-8 letter
    // becomes "__".
    result += c == '.' || IsDosNameCharacter(c) ? c : '_';
  }
  // "." and ".." would name the target directory or its parent.
  if (only_dots) std::replace(result.begin(), result.end(), '.', '_');
  return result.empty() ? "_" : result;
}

}  // namespace tarnove
