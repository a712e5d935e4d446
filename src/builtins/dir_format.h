// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of a DIR listing, laid out as the disk operating system's DIR
// lays them out. The door's archive discovery reads columns 1-12 of every
// line (name 1-8, extension 10-12), so nothing here ever moves them.
#ifndef TARNOVE_BUILTINS_DIR_FORMAT_H_
#define TARNOVE_BUILTINS_DIR_FORMAT_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tarnove {

// "1,204", "114,688", "0".
std::string WithThousands(uint64_t value);

// The five header lines, each ending in "\n": a blank line, the volume
// line, the serial number line ("1A2B-3C4D" from `serial`), " Directory of "
// + `directory`, a blank line.
std::string FormatDirHeader(char drive, uint32_t serial, std::string_view directory);

// One entry line, without line end: the name in columns 1-8, the extension
// in 10-12, "<DIR>" in 14-18 or the size with thousands commas ending in
// column 26, the date MM-DD-YY in 28-35 and the time ("11:40a") ending in
// column 43. A size too long for its field keeps column 13 blank and pushes
// only the date and time to the right. `dos_name` is a name of the DOS
// view, "." or "..".
std::string FormatDirEntry(std::string_view dos_name, bool is_directory, uint64_t size,
                           const std::tm& modified);

// The summary lines, without line end: the entry count in 9 columns,
// " file(s)" and the bytes ending in column 32 with " bytes"; the free bytes
// ending in column 32 with " bytes free".
std::string FormatDirFileCount(uint64_t count, uint64_t bytes);
std::string FormatDirFreeBytes(uint64_t free_bytes);

}  // namespace tarnove

#endif  // TARNOVE_BUILTINS_DIR_FORMAT_H_
