// SPDX-License-Identifier: GPL-2.0-or-later
#include "text/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/ascii.h"

namespace tarnove {

std::string TrimLeft(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  return std::string(text.substr(first));
}

std::string TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::string UpperCase(std::string_view text) { return AsciiUpperCase(text); }

std::string Mid(std::string_view text, size_t first, size_t last) {
  if (first < 1 || first > text.size() || last < first) return "";
  return std::string(text.substr(first - 1, last - first + 1));
}

std::string Left(std::string_view text, size_t count) {
  return std::string(text.substr(0, std::min(count, text.size())));
}

namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool HoldsNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSkipped(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    if (IsSkipped(text[i])) continue;
    if (IsDigit(text[i])) return true;
    if (text[i] != '.' || seen_point) return false;
    seen_point = true;
  }
  return false;
}

double TextToNumber(std::string_view text) {
  // Gather the number without the skipped bytes, then let strtod convert it
  // so the value is the correctly rounded one.
  std::string number;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && IsSkipped(text[i])) ++i;
  };
  skip();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  bool seen_point = false;
  bool seen_digit = false;
  for (;; ++i) {
    skip();
    if (i >= text.size()) break;
    if (IsDigit(text[i])) {
      number += text[i];
      seen_digit = true;
    } else if (text[i] == '.' && !seen_point) {
      number += '.';
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return 0.0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    std::string exponent = "e";
    size_t j = i + 1;
    auto skip_j = [&] {
      while (j < text.size() && IsSkipped(text[j])) ++j;
    };
    skip_j();
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    bool exponent_digit = false;
    for (;; ++j) {
      skip_j();
      if (j >= text.size() || !IsDigit(text[j])) break;
      exponent += text[j];
      exponent_digit = true;
    }
    if (exponent_digit) number += exponent;
  }
  return std::strtod(number.c_str(), nullptr);
}

std::string NumberToText(float value) {
  std::string sign = value < 0 ? "-" : " ";
  double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude == 0 || std::isnan(magnitude)) return " 0";
  if (std::isinf(magnitude)) return sign + "INF";
  // The exact decimal expansion of the value (glibc prints it exactly), so
  // that rounding half up looks at the true eighth digit.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%.60e", magnitude);
  std::string mantissa;
  for (const char* p = buffer; *p && *p != 'e'; ++p) {
    if (IsDigit(*p)) mantissa += *p;
  }
  int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  std::string digits = mantissa.substr(0, 7);
  if (mantissa[7] >= '5') {
    int k = 6;
    while (k >= 0 && digits[k] == '9') digits[k--] = '0';
    if (k < 0) {
      digits = "1" + digits.substr(0, 6);
      ++exponent;
    } else {
      ++digits[k];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int count = static_cast<int>(digits.size());

  if (exponent >= 0 && exponent <= 6) {
    std::string integer = digits.substr(0, std::min(count, exponent + 1));
    integer.append(exponent + 1 - integer.size(), '0');
    std::string fraction = count > exponent + 1 ? digits.substr(exponent + 1) : "";
    return sign + integer + (fraction.empty() ? "" : "." + fraction);
  }
  if (exponent < 0 && -exponent - 1 + count <= 7) {
    return sign + "." + std::string(-exponent - 1, '0') + digits;
  }
  std::string text = sign + digits.substr(0, 1);
  if (count > 1) text += "." + digits.substr(1);
  char exponent_text[16];
  std::snprintf(exponent_text, sizeof exponent_text, "E%c%02d", exponent < 0 ? '-' : '+',
                std::abs(exponent));
  return text + exponent_text;
}

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 32 && byte != 127) || c == '\t') {
      escaped += c;
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

}  // namespace tarnove
