// SPDX-License-Identifier: GPL-2.0-or-later
// A walk over a RAR archive's block headers (RAR 1.5 to 4, and RAR 5),
// reading what the libraries do not tell before they decode: each file's
// packing version (which library can unpack it), the memory its method
// declares (a PPMd model's size, a RAR 5 window), and whether the archive
// is one part of a multi-volume set or has its headers encrypted.
#ifndef TARNOVE_FORMATS_RAR_RAR_SCAN_H_
#define TARNOVE_FORMATS_RAR_RAR_SCAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "formats/reader.h"

namespace tarnove::formats {

struct RarFile {
  std::string method;  // "Stored", "Fastest" ... "Best"
  uint64_t packed_size = 0;
  uint32_t crc = 0;
  uint8_t crc_bits = 0;  // 32, or 0 when the header keeps none (RAR 5 may keep BLAKE2 instead)
  uint8_t version = 0;   // RAR 1.5-4: the packing version (15, 20, 26, 29, 36); RAR 5: 50
  bool stored = false;   // no packing: any library reads it
  bool directory = false;
  bool encrypted = false;          // RAR 1.5-4's own flag (RAR 5 keeps it in an extra record)
  bool comment_in_header = false;  // RAR 1.5-2.x: a comment inside the file's header
  uint16_t dos_date = 0;           // RAR 1.5-4 keep MS-DOS times
  uint16_t dos_time = 0;
  // The memory the method declares before decoding starts, 0 when the
  // headers do not tell (a solid member's model continues the last one).
  uint64_t declared_memory = 0;
};

struct RarScan {
  uint64_t start = 0;  // offset of the "Rar!" marker (past a stub)
  bool rar5 = false;
  bool volume = false;  // a part of a multi-volume set
  bool solid = false;   // RAR 1.5-4: members packed as one stream (RAR 5's is not told)
  bool encrypted_headers = false;
  std::vector<RarFile> files;  // file headers in order (service headers left out)
};

// Walks the archive whose marker lies at `start`. False with *problem set
// when a header is damaged (kDamaged: "has damaged data") or lies past the
// end of the file (kTruncated: "is truncated"). Headers after an encrypted
// main header are not walked.
bool ScanRar(int fd, uint64_t size, uint64_t start, RarScan* scan, Problem* problem);

// "is a RAR 1.5 archive, which cannot be read" for a packing version no
// library here takes (compressed members of RAR 1.5).
std::string RarVersionUnreadable(uint8_t version);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_RAR_RAR_SCAN_H_
