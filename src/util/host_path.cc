// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/host_path.h"

namespace tarnove {

// Cuts a path at its last slash without normalising it, so "/srv/up/" has the directory "/srv/up".
std::string BaseName(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

std::string DirectoryName(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For a slash at index 0 the cut would give "", so the root is spelled out.
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

}  // namespace tarnove
