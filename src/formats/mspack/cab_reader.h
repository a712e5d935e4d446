// SPDX-License-Identifier: GPL-2.0-or-later
// Microsoft cabinets through libmspack (libmspack.so.0, opened on first
// use, the library behind cabextract): every method a cabinet carries
// (stored, MSZIP, Quantum, LZX of every window), reserved header, folder
// and data areas (signed cabinets have them), each data block's checksum
// checked. libmspack's allocations go through the reader, which holds them
// to kReaderMemoryLimit (an LZX or Quantum window is at most 2 MB). A
// cabinet that is one part of a set fails as a whole. A cabinet after an
// MZ stub (a self-extractor) is found as FindCab finds it.
#ifndef TARNOVE_FORMATS_MSPACK_CAB_READER_H_
#define TARNOVE_FORMATS_MSPACK_CAB_READER_H_

#include <cstdint>
#include <memory>

#include "formats/reader.h"

namespace tarnove::formats {

std::unique_ptr<Reader> OpenCabWithMspack(int fd, uint64_t size, Problem* problem);

// Whether libmspack can be loaded.
bool HaveMspack();

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_MSPACK_CAB_READER_H_
