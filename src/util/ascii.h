// SPDX-License-Identifier: GPL-2.0-or-later
// ASCII case: a to z and A to Z change, every other byte stays (names on
// the host and in archives are bytes, not text of any locale).
#ifndef TARNOVE_UTIL_ASCII_H_
#define TARNOVE_UTIL_ASCII_H_

#include <string>
#include <string_view>

namespace tarnove {

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);

// True when `a` and `b` are equal once both are upper-cased.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_ASCII_H_
