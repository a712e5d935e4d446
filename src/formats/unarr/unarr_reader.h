// SPDX-License-Identifier: GPL-2.0-or-later
// RAR archives of RAR 2.0 to 4 (RAR 2.0's and RAR 2.9's methods, solid
// archives, comments in headers) through libunarr (libunarr.so.1, opened
// on first use); RAR 5 is libarchive's (formats/libarchive).
#ifndef TARNOVE_FORMATS_UNARR_UNARR_READER_H_
#define TARNOVE_FORMATS_UNARR_UNARR_READER_H_

#include <cstdint>
#include <memory>

#include "formats/rar/rar_scan.h"
#include "formats/reader.h"

namespace tarnove::formats {

// `scan` is the archive's walk by ScanRar: the CRCs, methods and times
// come from it, the names and data from libunarr.
std::unique_ptr<Reader> OpenRarWithUnarr(int fd, uint64_t size, const RarScan& scan,
                                         Problem* problem);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_UNARR_UNARR_READER_H_
