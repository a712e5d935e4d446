// SPDX-License-Identifier: GPL-2.0-or-later
// The parts of a host path, taken apart at its last "/" as written (no file
// system is consulted).
#ifndef TARNOVE_UTIL_HOST_PATH_H_
#define TARNOVE_UTIL_HOST_PATH_H_

#include <string>

namespace tarnove {

// What follows the last "/": "B.ZIP" for "/srv/up/B.ZIP", the whole path
// when it has none, "" when it ends in "/".
std::string BaseName(const std::string& host_path);

// What comes before the last "/": "/srv/up" for "/srv/up/B.ZIP", "/" for
// "/B.ZIP", "." when the path has no "/".
std::string DirectoryName(const std::string& host_path);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_HOST_PATH_H_
