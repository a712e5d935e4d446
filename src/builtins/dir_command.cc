// SPDX-License-Identifier: GPL-2.0-or-later
// DIR [PATH]: the listing of a directory in the DOS view.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/dir_format.h"
#include "dospath/dos_path.h"
#include "util/host_path.h"

namespace tarnove {

namespace {

// One row of the listing, holding what the sort and FormatDirEntry need; modified stays a raw
// time_t until the row is printed in local time.
struct ListedEntry {
  std::string dos_name;
  bool is_directory = false;
  uint64_t size = 0;
  time_t modified = 0;
};

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string::npos; }

// A volume serial number that stays the same for one file system.
uint32_t SerialOf(const struct statvfs& vfs) {
  // Both halves of the id are folded into 32 bits by XOR, so a difference in either half alone
  // changes the serial: 0x0000000100000002 gives 3.
  uint64_t id = vfs.f_fsid;
  return static_cast<uint32_t>(id ^ (id >> 32));
}

}  // namespace

int RunDir(const std::vector<std::string>& args, CommandIo& io) {
  if (args.size() > 1) {
    io.err << "Too many parameters - " << args[1] << "\n";
    return 1;
  }
  DriveLookup drives = DriveLookupFromProcessEnvironment();
  ListingCache own_listings;
  // The caller's listings are used when given, so directories already listed for this command line
  // can be reused; otherwise a cache lasting for this call serves.
  ListingCache& listings = io.listings != nullptr ? *io.listings : own_listings;

  // DIR PATH lists PATH when it is a directory; otherwise PATH names the
  // entries to show: a wildcard pattern in DOS names, or one name.
  std::string directory = ".";
  std::string pattern;
  std::string only_host_name;
  if (!args.empty()) {
    directory = ToHostPath(args[0], drives, &listings);
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      DosPathParts parts = SplitDosPath(args[0]);
      if (!parts.name.empty()) {
        // The base name has to be taken here, because the next statement replaces directory with
        // the parent's path.
        if (!HasWildcard(parts.name)) only_host_name = BaseName(directory);
        directory = parts.directory.empty() ? "." : ToHostPath(parts.directory, drives, &listings);
        pattern = parts.name;
      }
    }
  }
  // An empty pattern shows everything. A single name is compared by host name, the one ToHostPath
  // resolved it to, and only a wildcard is matched against the DOS name.
  auto shown = [&](const std::string& dos_name, const std::string& host_name) {
    if (pattern.empty()) return true;
    if (!only_host_name.empty()) return host_name == only_host_name;
    return MatchesWildcard(dos_name, pattern);
  };

  DosLocation location = ToDosLocation(directory, drives, &listings);
  struct statvfs vfs;
  bool have_vfs = ::statvfs(directory.c_str(), &vfs) == 0;
  std::string listing =
      FormatDirHeader(location.drive, have_vfs ? SerialOf(vfs) : 0, location.path);

  std::vector<ListedEntry> entries;
  int error = 0;
  auto view = ReadDosView(directory, &error);
  if (view) {
    if (!location.is_root) {
      for (const char* dots : {".", ".."}) {
        struct stat st;
        std::string host = dots[1] == '\0' ? directory : directory + "/..";
        // The dot entries pass an empty host name, so a request for one name leaves them out,
        // while a wildcard is still tried on them.
        if (shown(dots, "") && ::stat(host.c_str(), &st) == 0) {
          entries.push_back({dots, true, 0, st.st_mtime});
        }
      }
    }
    // Sorting starts after the dot entries, which keeps them first whatever the other names are.
    size_t dots = entries.size();
    entries.reserve(dots + view->size());
    for (DosEntry& entry : *view) {
      if (!shown(entry.dos_name, entry.host_name)) continue;
      // The name is moved out of the view, so this must come after shown has read it.
      entries.push_back(
          {std::move(entry.dos_name), entry.is_directory, entry.size, entry.modified});
    }
    std::sort(entries.begin() + dots, entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.dos_name < b.dos_name; });
  }
  // A directory that could not be read and a pattern that matched nothing both end here, with the
  // header still printed and the message on out.
  if (entries.empty()) {
    io.out << listing << "File not found\r\n";
    return 1;
  }

  uint64_t bytes = 0;
  listing.reserve(listing.size() + entries.size() * 44 + 100);
  for (const ListedEntry& entry : entries) {
    std::tm local{};
    localtime_r(&entry.modified, &local);
    listing += FormatDirEntry(entry.dos_name, entry.is_directory, entry.size, local);
    listing += "\r\n";
    // Directories, the dot entries included, count as files in the total below but add no bytes.
    if (!entry.is_directory) bytes += entry.size;
  }
  listing += FormatDirFileCount(entries.size(), bytes);
  listing += "\r\n";
  // The cast makes the product 64 bits wide before it is formed; 1000 available blocks of 4096
  // bytes give 4,096,000. When statvfs failed, 0 is shown.
  listing += FormatDirFreeBytes(have_vfs ? static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize : 0);
  listing += "\r\n";
  io.out << listing;
  return 0;
}

}  // namespace tarnove
