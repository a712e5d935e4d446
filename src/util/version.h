// SPDX-License-Identifier: GPL-2.0-or-later
// The version every program of the system reports.
#ifndef TARNOVE_UTIL_VERSION_H_
#define TARNOVE_UTIL_VERSION_H_

namespace tarnove {

inline constexpr char kVersion[] = "1.0";

}  // namespace tarnove

#endif  // TARNOVE_UTIL_VERSION_H_
