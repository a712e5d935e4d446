// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dospath/directory_reader.h"
#include "dospath/pinned_names.h"
#include "util/ascii.h"
#include "util/environment.h"

namespace tarnove {

namespace {

// The listing of `host_dir` from `listings`, or read afresh when there is
// no cache.
Listing* ListingOf(ListingCache* listings, const std::string& host_dir, Listing* scratch) {
  if (listings != nullptr) return listings->Get(host_dir, scratch);
  return ReadListing(host_dir, scratch) ? scratch : nullptr;
}

// The host name in `listing` (of `host_dir`) that DOS component `component`
// names, by the case-insensitive match and then the DOS view; empty when
// none does.
std::string MatchInListing(Listing& listing, std::string_view component) {
  for (const std::string& name : listing.names) {
    if (EqualsIgnoringAsciiCase(name, component)) return name;
  }
  std::string wanted = AsciiUpperCase(component);
  // A directory of the run's pins is named afresh: the listing's own DOS
  // names know nothing of them.
  std::vector<std::string> pinned_names;
  const PinnedDirectory* pins = PinsOfDirectory(listing.device, listing.inode);
  if (pins != nullptr) pinned_names = AssignDosNames(listing.names, &pins->names);
  const std::vector<std::string>& dos_names = pins != nullptr ? pinned_names : listing.DosNames();
  for (size_t i = 0; i < dos_names.size(); ++i) {
    if (dos_names[i] == wanted) return listing.names[i];
  }
  return std::string();
}

// The same, the directory listed through `listings` (or afresh).
std::string FindByDosName(const std::string& host_dir, std::string_view component,
                          ListingCache* listings) {
  Listing scratch;
  Listing* listing = ListingOf(listings, host_dir, &scratch);
  return listing == nullptr ? std::string() : MatchInListing(*listing, component);
}

// The host name `component` names in `host_dir`, from the listing kept of
// it when there is a current one (one stat, where the lookup of a name
// that is not its host name costs two): its exact name, else as
// FindByDosName. Nullopt when no listing is kept.
std::optional<std::string> FindInKeptListing(const std::string& host_dir,
                                             std::string_view component, ListingCache* listings) {
  Listing* kept = listings != nullptr ? listings->Kept(host_dir) : nullptr;
  if (kept == nullptr) return std::nullopt;
  const std::vector<std::string>& names = kept->names;
  auto exact = std::lower_bound(names.begin(), names.end(), component);
  if (exact != names.end() && *exact == component) return std::string(component);
  return MatchInListing(*kept, component);
}

// The host name that a name pinned in `host_dir` stands for, when
// `component` is one: *still_there tells whether that name still holds the
// very file pinned. Null when `component` is no pinned name there.
const std::string* PinnedHostName(const std::string& host_dir, std::string_view component,
                                  bool* still_there) {
  const NamePins& pins = PinnedNames();
  if (pins.empty() || !pins.HoldsDosName(component)) return nullptr;
  const PinnedDirectory* pinned = PinsOfDirectory(host_dir);
  if (pinned == nullptr) return nullptr;
  auto it = pinned->names.host_name_of.find(std::string(component));
  if (it == pinned->names.host_name_of.end()) return nullptr;
  struct stat st;
  const std::string path = host_dir.empty()         ? it->second
                           : host_dir.back() == '/' ? host_dir + it->second
                                                    : host_dir + "/" + it->second;
  *still_there = ::lstat(path.c_str(), &st) == 0 &&
                 pinned->file_of.at(it->second) ==
                     FileKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return &it->second;
}

std::string JoinHost(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// The lexically normal absolute form of a host path, without a trailing
// separator.
std::string AbsoluteNormal(const std::string& path) {
  std::filesystem::path absolute(path.empty() ? "." : path);
  if (absolute.is_relative()) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::filesystem::path(cwd) / absolute;
  }
  std::string normal = absolute.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// True when `dir` is `base` or lies below it; `rest` gets what is below.
bool IsWithin(const std::string& dir, const std::string& base, std::string* rest) {
  if (base == "/") {
    *rest = dir.substr(1);
    return true;
  }
  if (dir.compare(0, base.size(), base) != 0) return false;
  if (dir.size() == base.size()) {
    rest->clear();
    return true;
  }
  if (dir[base.size()] != '/') return false;
  *rest = dir.substr(base.size() + 1);
  return true;
}

// The DOS name of entry `name` of host directory `parent`.
std::string DosNameIn(const std::string& parent, const std::string& name, ListingCache* listings) {
  // An upper-case 8.3 host name shows as itself, unless the run has pinned
  // that name for another file.
  const NamePins& all_pins = PinnedNames();
  if (IsValid83Name(name) && AsciiUpperCase(name) == name && !all_pins.HoldsDosName(name)) {
    return name;
  }
  Listing scratch;
  if (Listing* listing = ListingOf(listings, parent, &scratch)) {
    const std::vector<std::string>& names = listing->names;
    auto it = std::lower_bound(names.begin(), names.end(), name);
    if (it != names.end() && *it == name) {
      const PinnedDirectory* pins = PinsOfDirectory(listing->device, listing->inode);
      if (pins == nullptr) return listing->DosNames()[it - names.begin()];
      auto pinned = pins->names.dos_name_of.find(name);
      if (pinned != pins->names.dos_name_of.end()) return pinned->second;
      return AssignDosNames(names, &pins->names)[it - names.begin()];
    }
  }
  return AsciiUpperCase(name);
}

}  // namespace

DosLocation ToDosLocation(const std::string& host_dir, const DriveLookup& drives,
                          ListingCache* listings) {
  std::string dir = AbsoluteNormal(host_dir);
  DosLocation location;
  std::string base;
  std::string rest;
  bool found = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string mapped = drives(letter);
    if (mapped.empty()) continue;
    std::string candidates[2] = {AbsoluteNormal(mapped), ""};
    if (char* real = realpath(mapped.c_str(), nullptr)) {
      candidates[1] = real;
      free(real);
    }
    for (const std::string& candidate : candidates) {
      std::string below;
      if (candidate.empty() || (found && candidate.size() <= base.size())) continue;
      if (IsWithin(dir, candidate, &below)) {
        found = true;
        location.drive = letter;
        base = candidate;
        rest = below;
      }
    }
  }
  if (!found) {
    location.drive = 0;
    for (char letter : std::string_view("CABDEFGHIJKLMNOPQRSTUVWXYZ")) {
      if (drives(letter).empty()) {
        location.drive = letter;
        break;
      }
    }
    if (location.drive == 0) {
      // Every letter names a directory elsewhere: show the host path itself.
      location.drive = 'C';
      location.path = "C:" + dir;
      std::replace(location.path.begin(), location.path.end(), '/', '\\');
      return location;
    }
    base = "/";
    rest = dir.substr(1);
  }

  location.path = std::string(1, location.drive) + ":\\";
  location.is_root = rest.empty();
  std::string parent = base;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(pos, end - pos);
    if (pos > 0) location.path += '\\';
    location.path += DosNameIn(parent, name, listings);
    parent = JoinHost(parent, name);
    pos = end + 1;
  }
  return location;
}

DriveLookup DriveLookupFrom(const Environment& environment) {
  std::array<std::string, 26> drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    drives[static_cast<size_t>(letter - 'A')] =
        environment.Get(std::string("TARNOVE_DRIVE_") + letter);
  }
  return [drives = std::move(drives)](char drive) {
    if (drive < 'A' || drive > 'Z') return std::string();
    return drives[static_cast<size_t>(drive - 'A')];
  };
}

DriveLookup DriveLookupFromProcessEnvironment() { return DriveLookupFrom(HostEnvironment()); }

std::optional<std::vector<DosEntry>> ReadDosView(const std::string& host_dir, int* error) {
  DirStream dir(OpenDirectory(host_dir, error));
  if (dir.get() == nullptr) return std::nullopt;
  std::vector<std::string> names;
  if (!ReadSortedNames(dir.get(), &names, error)) return std::nullopt;

  // Stat relative to the open directory: one lookup per entry, and the
  // entries seen are those of the directory that was read.
  std::vector<DosEntry> entries;
  entries.reserve(names.size());
  std::vector<std::string> present;
  present.reserve(names.size());
  int dir_fd = dirfd(dir.get());
  for (std::string& name : names) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was read
      *error = errno;
      return std::nullopt;
    }
    DosEntry entry;
    entry.is_directory = S_ISDIR(st.st_mode);
    entry.is_regular = S_ISREG(st.st_mode);
    entry.is_link = S_ISLNK(st.st_mode);
    entry.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    entry.modified = st.st_mtime;
    entries.push_back(std::move(entry));
    present.push_back(std::move(name));
  }
  std::vector<std::string> dos_names = AssignDosNames(present, [&]() -> const FixedNames* {
    const PinnedDirectory* pins = PinsOfOpenDirectory(dir_fd);
    return pins != nullptr ? &pins->names : nullptr;
  }());
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].host_name = std::move(present[i]);
    entries[i].dos_name = std::move(dos_names[i]);
  }
  return entries;
}

namespace {

// The components of `dos_path` from `pos` on, looked up from `host`.
std::string ResolveFrom(std::string host, std::string_view dos_path, size_t pos,
                        ListingCache* listings) {
  // Once a component is missing, nothing below it can exist either.
  bool searching = true;
  while (pos < dos_path.size()) {
    while (pos < dos_path.size() && IsDosSeparator(dos_path[pos])) ++pos;
    size_t end = pos;
    while (end < dos_path.size() && !IsDosSeparator(dos_path[end])) ++end;
    if (end == pos) break;
    std::string_view component = dos_path.substr(pos, end - pos);
    pos = end;

    std::string found(component);
    bool still_there = false;
    if (const std::string* pinned =
            searching ? PinnedHostName(host, component, &still_there) : nullptr) {
      // A name the run pinned stands for its file alone: a file that took
      // its place is no part of the run, and a name left without its file
      // names nothing (a regular file's name with a "/" after it).
      host = JoinHost(host, *pinned);
      if (!still_there) {
        host += "/";
        searching = false;
      }
      continue;
    }
    if (searching && component != "." && component != "..") {
      std::optional<std::string> match = FindInKeptListing(host, component, listings);
      struct stat st;
      if (!match && ::lstat(JoinHost(host, component).c_str(), &st) != 0) {
        match = FindByDosName(host, component, listings);
      }
      if (match && match->empty()) {
        searching = false;
      } else if (match) {
        found = std::move(*match);
      }
    }
    host = JoinHost(host, found);
  }
  return host.empty() ? "." : host;
}

}  // namespace

std::string ToHostPath(std::string_view dos_path, const DriveLookup& drives,
                       ListingCache* listings) {
  std::string host;
  size_t pos = 0;
  if (HasDriveLetter(dos_path)) {
    std::string mapped = drives(AsciiUpper(dos_path[0]));
    host = mapped.empty() ? "/" : mapped;
    pos = 2;
  } else if (!dos_path.empty() && IsDosSeparator(dos_path[0])) {
    host = "/";
  }
  return ResolveFrom(std::move(host), dos_path, pos, listings);
}

std::string ToHostPathFrom(const std::string& host_dir, std::string_view dos_rest,
                           ListingCache* listings) {
  return ResolveFrom(host_dir, dos_rest, 0, listings);
}

}  // namespace tarnove
