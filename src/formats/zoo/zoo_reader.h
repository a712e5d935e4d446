// SPDX-License-Identifier: GPL-2.0-or-later
// ZOO archives: a header (20 bytes of text, the tag 0xFDC4A7DC, the offset
// of the first directory entry and its negation), then a chain of
// directory entries, each naming the next and its member's data; an entry
// whose next is 0 ends the chain. Deleted entries are passed over. Methods
// 0 (stored), 1 (LZW) and 2 (-lh5-); the data's CRC-16, and for entries of
// type 2 the entry's own CRC-16, are checked.
#ifndef TARNOVE_FORMATS_ZOO_ZOO_READER_H_
#define TARNOVE_FORMATS_ZOO_ZOO_READER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "formats/reader.h"

namespace tarnove::formats {

std::unique_ptr<Reader> OpenZoo(int fd, uint64_t size, Problem* problem);

// Whether `head` (the file's first 34 bytes or more) starts a ZOO archive:
// the tag at offset 20, a first entry offset of 34 or more within `size`,
// its negation after it, and a format version of 1 or 2.
bool LooksLikeZoo(std::span<const uint8_t> head, uint64_t size);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_ZOO_ZOO_READER_H_
