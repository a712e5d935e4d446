// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/report.h"

#include "scanner/engine.h"

namespace tarnove::scanner {

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, and each would turn
    // into "?".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

std::string BannerLine(std::string_view engine) { return "Tarnove SCAN using " + OneLine(engine); }

std::string ScanningLine(std::string_view dos_dir) { return "Scanning " + std::string(dos_dir); }

std::string FoundLine(std::string_view name, std::string_view dos_path) {
  // Only the name is cleaned; the path goes in byte for byte.
  return "Found " + OneLine(name) + " in " + std::string(dos_path);
}

std::string NoEngineLine(std::string_view reason, std::string_view dos_dir) {
  // The reason travels as part of the name, so FoundLine cleans it too.
  return FoundLine(std::string(kFailedNoEngine) + " (" + std::string(reason) + ")", dos_dir);
}

std::string SummaryLine(unsigned long long scanned, unsigned long long found) {
  return std::to_string(scanned) + " file(s) scanned, " + std::to_string(found) + " found";
}

std::string JoinDosPath(std::string_view dos_dir, std::string_view dos_name) {
  std::string path(dos_dir);
  // The empty test comes first because back() needs a character. "C:" and "A.TXT" give "C:A.TXT";
  // "C:\UP" gives "C:\UP\A.TXT".
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path.push_back('\\');
  }
  path.append(dos_name);
  return path;
}

}  // namespace tarnove::scanner
