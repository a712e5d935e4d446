// SPDX-License-Identifier: GPL-2.0-or-later
// The record of what PKUNZIP -o could not unpack, which it leaves in the
// directory it unpacks into and SCAN reports as found. Its
// name holds a "+", which no member's DOS-safe name can, so no archive can
// write it or take it away. While a command is unpacking, the record says
// so: a command that dies or cannot finish the record leaves the directory
// failing, never looking clean.
#ifndef TARNOVE_UTIL_NOT_UNPACKED_H_
#define TARNOVE_UTIL_NOT_UNPACKED_H_

#include <string>
#include <string_view>
#include <vector>

namespace tarnove {

inline constexpr char kNotUnpackedFile[] = "NOT+UNPACKED.LST";

// The found name SCAN reports for each entry.
inline constexpr char kNotUnpackedName[] = "Scan.Failed.NotUnpacked";

struct NotUnpacked {
  std::string archive;  // DOS path, as PKUNZIP was given it
  std::string member;   // DOS-safe name; "" for the whole archive or the command
  std::string reason;
};

// One line of the record (ends in CR LF). Tabs and line ends in the fields
// become blanks.
std::string NotUnpackedLine(const NotUnpacked& entry);

// The entries of a record. A record without a whole line (one cut short)
// gives an entry of its own, so it still fails.
std::vector<NotUnpacked> ParseNotUnpacked(std::string_view record);

// What a command that has not finished puts in the record for `archive`.
NotUnpacked UnfinishedEntry(const std::string& archive);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_NOT_UNPACKED_H_
