// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/directory_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "util/fd.h"

namespace tarnove {

DIR* OpenDirectory(const std::string& host_dir, int* error) {
  UniqueFd fd = OpenFile(host_dir.empty() ? "." : host_dir, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) {
    *error = errno;
    return nullptr;
  }
  DIR* dir = fdopendir(fd.get());
  if (dir == nullptr) {
    *error = errno;
    return nullptr;
  }
  fd.Release();  // the stream owns it now
  return dir;
}

bool ReadSortedNames(DIR* dir, std::vector<std::string>* names, int* error) {
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names->emplace_back(name);
    errno = 0;
  }
  if (errno != 0) {
    *error = errno;
    return false;
  }
  // std::string compares as unsigned bytes, which is the byte order wanted.
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace tarnove
