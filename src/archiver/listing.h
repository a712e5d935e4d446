// SPDX-License-Identifier: GPL-2.0-or-later
// PKUNZIP -v: the verbose listing, laid out so that the door's date check
// finds the uncompressed size in columns 1-8, the compressed size in 17-23
// and the date MM-DD-YY in 31-38 of every member line.
#ifndef TARNOVE_ARCHIVER_LISTING_H_
#define TARNOVE_ARCHIVER_LISTING_H_

#include <cstdint>
#include <string>

#include "formats/zip/central_directory.h"

namespace tarnove {

// `value` right-aligned in `width` columns. A value with too many digits is
// written in thousands, millions and so on with the unit's letter after it
// (K, M, G, T, P; never E, which would read as an exponent), so it always
// fits and still reads as a number above 0.
std::string FormatSizeField(uint64_t value, size_t width);

// The method in seven columns: "Stored", "DeflatN", "BZip2"...
std::string MethodName(const CentralEntry& entry);

// One member line.
std::string FormatMemberLine(const CentralEntry& entry);

// The whole listing of the archive `dos_name`, from "Searching ZIP: " to the
// total line, each line ending in CR LF.
std::string FormatListing(const std::string& dos_name, const CentralDirectory& directory);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_LISTING_H_
