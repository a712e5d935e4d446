// SPDX-License-Identifier: GPL-2.0-or-later
// LHA/LZH archives, their headers through liblhasa (liblhasa.so.0, opened
// on first use): every method it decodes (-lh0- to -lh7-, -lhd-
// directories, LArc's -lz4-/-lz5-/-lzs-, PMarc's -pm0- to -pm2-), header
// levels 0 to 3, and self-extractors whose archive follows an MZ stub
// within 64 KB. -lh5- to -lh7- are decoded by the project's own LZH
// decoder (archiver/decode), the rest by liblhasa's.
#ifndef TARNOVE_FORMATS_LHA_LHA_READER_H_
#define TARNOVE_FORMATS_LHA_LHA_READER_H_

#include <cstdint>
#include <memory>

#include "formats/reader.h"

namespace tarnove::formats {

std::unique_ptr<Reader> OpenLha(int fd, uint64_t size, Problem* problem);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_LHA_LHA_READER_H_
