// SPDX-License-Identifier: GPL-2.0-or-later
// ARJ archives: a main header, then a file header and the packed data for
// each member, then an empty header. Each header is 0x60 0xEA, its size,
// the basic header (a fixed part, the name and the comment) and its CRC-32,
// then extended headers, each with its own CRC-32, read past. Methods 0
// (stored), 1 to 3 (LZ77 with Huffman blocks) and 4 (the fast method).
// A part of a multi-volume archive fails as a whole; a garbled (password)
// member is listed and "is encrypted".
#ifndef TARNOVE_FORMATS_ARJ_ARJ_READER_H_
#define TARNOVE_FORMATS_ARJ_ARJ_READER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "formats/reader.h"

namespace tarnove::formats {

std::unique_ptr<Reader> OpenArj(int fd, uint64_t size, Problem* problem);

// Whether `head` (the file's first bytes) starts an ARJ archive: 0x60 0xEA,
// a basic header of 30 to 2600 bytes that lies within `head` and whose
// CRC-32 matches, a fixed part of 30 bytes or more within it, and the file
// type of a main header. A self-extracting archive (the archive after a
// program) is not taken.
bool LooksLikeArj(std::span<const uint8_t> head, uint64_t size);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_ARJ_ARJ_READER_H_
