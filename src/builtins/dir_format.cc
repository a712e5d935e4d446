// SPDX-License-Identifier: GPL-2.0-or-later
#include "builtins/dir_format.h"

#include <cstdio>

namespace tarnove {

namespace {

// Text longer than width is returned whole, never cut, so an overlong name pushes the later
// columns right.
std::string PadRight(std::string_view text, size_t width) {
  std::string result(text);
  if (result.size() < width) result.append(width - result.size(), ' ');
  return result;
}

std::string PadLeft(std::string_view text, size_t width) {
  std::string result;
  if (text.size() < width) result.append(width - text.size(), ' ');
  result += text;
  return result;
}

}  // namespace

std::string WithThousands(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string result;
  result.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one at i = 1 and
    // i = 4, giving 1,234,567. The i > 0 test keeps 123 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) result += ',';
    result += digits[i];
  }
  return result;
}

std::string FormatDirHeader(char drive, uint32_t serial, std::string_view directory) {
  char serial_text[16];
  std::snprintf(serial_text, sizeof serial_text, "%04X-%04X", (serial >> 16) & 0xFFFF,
                serial & 0xFFFF);
  std::string header = "\r\n Volume in drive ";
  header += drive;
  header += " has no label\r\n Volume Serial Number is ";
  header += serial_text;
  header += "\r\n Directory of ";
  header += directory;
  header += "\r\n\r\n";
  return header;
}

std::string FormatDirEntry(std::string_view dos_name, bool is_directory, uint64_t size,
                           const std::tm& modified) {
  std::string_view name = dos_name;
  std::string_view extension;
  // The dot entries are kept whole, since splitting at their first dot would leave an empty name.
  if (dos_name != "." && dos_name != "..") {
    size_t dot = dos_name.find('.');
    if (dot != std::string_view::npos) {
      name = dos_name.substr(0, dot);
      extension = dos_name.substr(dot + 1);
    }
  }
  std::string line = PadRight(name, 8);
  line += ' ';
  line += PadRight(extension, 3);
  if (is_directory) {
    // This is 14 characters wide, like the blank and 13-wide size of a file, so the dates line up.
    line += " <DIR>        ";
  } else {
    // Column 13 stays blank whatever the size, so columns 1-12 never move.
    line += ' ';
    line += PadLeft(WithThousands(size), 13);
  }
  // Hours 0 and 12 both show as 12, and 13 shows as 1; the a or p suffix tells them apart.
  int hour = modified.tm_hour % 12 == 0 ? 12 : modified.tm_hour % 12;
  char when[32];
  // tm_mon counts from 0 and tm_year from 1900, so 124 prints as 24. Adding 100 before the second
  // remainder keeps years before 1900 from going negative: -5 gives 95.
  std::snprintf(when, sizeof when, " %02d-%02d-%02d  %2d:%02d%c", (modified.tm_mon + 1) % 100,
                modified.tm_mday % 100, (modified.tm_year % 100 + 100) % 100, hour,
                modified.tm_min % 60, modified.tm_hour < 12 ? 'a' : 'p');
  line += when;
  return line;
}

std::string FormatDirFileCount(uint64_t count, uint64_t bytes) {
  return PadLeft(std::to_string(count), 9) + " file(s)" + PadLeft(WithThousands(bytes), 15) +
         " bytes";
}

std::string FormatDirFreeBytes(uint64_t free_bytes) {
  // Width 32 is the 9, 8 and 15 columns of the file count line before " bytes", so both numbers
  // end in the same column.
  return PadLeft(WithThousands(free_bytes), 32) + " bytes free";
}

}  // namespace tarnove
