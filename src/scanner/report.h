// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of SCAN's report. The door acts on the first line that begins
// with "FOUND" in any case, so only a finding may begin that way.
#ifndef TARNOVE_SCANNER_REPORT_H_
#define TARNOVE_SCANNER_REPORT_H_

#include <string>
#include <string_view>

namespace tarnove::scanner {

// "Tarnove SCAN using " + the engine's description.
std::string BannerLine(std::string_view engine);

// "Scanning " + the directory as given.
std::string ScanningLine(std::string_view dos_dir);

// "Found " + name + " in " + DOS path. Control characters in the name (it
// comes from the engine) become "?", so it stays one line.
std::string FoundLine(std::string_view name, std::string_view dos_path);

// "Found Scan.Failed.NoEngine (" + reason + ") in " + the directory.
std::string NoEngineLine(std::string_view reason, std::string_view dos_dir);

// "3 file(s) scanned, 1 found"
std::string SummaryLine(unsigned long long scanned, unsigned long long found);

// The DOS path of an entry of `dos_dir`: a backslash goes between them
// unless the directory already ends in a separator or a drive, or is empty.
std::string JoinDosPath(std::string_view dos_dir, std::string_view dos_name);

// Text of the engine's or the system's own made fit for one report line.
std::string OneLine(std::string_view text);

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_REPORT_H_
