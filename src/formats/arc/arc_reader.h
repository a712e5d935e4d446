// SPDX-License-Identifier: GPL-2.0-or-later
// ARC and PAK archives: a run of entries, each 0x1A, a method byte and a
// fixed header (a 13-byte name, the packed size, the MS-DOS date and time,
// the CRC-16 of the data and, but for method 1, the size), then the packed
// data; 0x1A 0 ends the archive. Methods 1 to 9 are ARC's (stored,
// packed, squeezed, crunched in its four forms, squashed), 10 and 11 PAK's
// (crushed, distilled). ARC 6's information entries (20 to 29) are read
// past; its directory entries (30, ended by 0x1A 31) hold their members
// inside them. PAK's extended records after the end (comments, paths) are
// read and accounted for; after them only transfer padding may follow.
#ifndef TARNOVE_FORMATS_ARC_ARC_READER_H_
#define TARNOVE_FORMATS_ARC_ARC_READER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "formats/reader.h"

namespace tarnove::formats {

std::unique_ptr<Reader> OpenArc(int fd, uint64_t size, Problem* problem);

// Whether `head` (the file's first bytes, as many as there are up to 64)
// starts an ARC or PAK archive of `size` bytes: 0x1A and a method ARC or
// PAK writes, a name of 1 to 12 characters none of them control characters
// or blanks ended by NUL within its 13 bytes, a plausible date (or 0, where
// the writer kept none) and time, a size no smaller than the packed size
// for the stored methods, and, where the next entry starts within `head`,
// 0x1A there; or the bytes 0x1A 0 as the whole file (an empty archive).
bool LooksLikeArc(std::span<const uint8_t> head, uint64_t size);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_ARC_ARC_READER_H_
