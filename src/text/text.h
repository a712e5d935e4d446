// SPDX-License-Identifier: GPL-2.0-or-later
// Text rules shared by every part of the door: trimming, upper-casing,
// character ranges and the conversions between numbers and text.
#ifndef TARNOVE_TEXT_TEXT_H_
#define TARNOVE_TEXT_TEXT_H_

#include <string>
#include <string_view>

namespace tarnove {

// Removes the blank (code 32) at both ends; tabs and other bytes stay.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Changes a to z into A to Z and nothing else.
std::string UpperCase(std::string_view text);

// Characters first to last of text, counted from 1; as many as there are
// when text is shorter, none when it is shorter than first.
std::string Mid(std::string_view text, size_t first, size_t last);

// The first count characters of text (all of it when shorter).
std::string Left(std::string_view text, size_t count);

// Text that came from outside (an upload's name, a report line, a drop
// file's line) as it may be written to a log, a record, a screen or a
// caller: every control byte (0 to 31, and 127) but TAB written as an
// escape, so that no name can end a line, forge one or drive a terminal.
// CR and LF become "\r" and "\n", every other one "\x" and two lower-case
// hex digits ("\x1b" for ESC). TAB, which can do none of that, stays, as
// does everything else, a backslash too: text without control bytes comes
// back unchanged.
std::string EscapeControlBytes(std::string_view text);

// The value of the leading number of text. Blanks, tabs, CR and LF are
// skipped before and inside the number; an optional sign, digits with at
// most one decimal point and an optional exponent (E or D, optional sign)
// are taken; reading stops at the first byte that cannot continue the
// number. A text without a number reads as 0. Never fails.
double TextToNumber(std::string_view text);

// True when TextToNumber finds a number in text (at least one digit before
// the first byte that cannot continue it): "abc", "", "-" and "." hold none.
bool HoldsNumber(std::string_view text);

// The text of a 32-bit floating-point value: a blank (0 or more) or "-",
// then at most 7 significant digits, rounded half up, trailing zeros
// dropped: " 1992", " .5", "-3". Values whose fixed form would need more
// than 7 integer digits or more than 7 digits after the point are written
// as a first digit, the other digits after a point, "E+" or "E-" and an
// exponent of at least two digits: " 1E+07", " 1.234568E+07".
std::string NumberToText(float value);

}  // namespace tarnove

#endif  // TARNOVE_TEXT_TEXT_H_
