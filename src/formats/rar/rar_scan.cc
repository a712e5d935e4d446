// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/rar/rar_scan.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "util/file_io.h"

namespace tarnove::formats {
namespace {

// Walks are bounded by the file, but a file of millions of empty headers
// should not cost millions of reads before any decoding starts.
constexpr size_t kMaxBlocks = 1 << 20;

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// p[3] is widened to unsigned before its shift, because a byte of 0x80 or more moved up 24 bits
// would run into the sign of an int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// The argument is unsigned, so a RAR 4 method byte below 0x30 wraps to a huge number after the
// subtraction and falls out as "Unknown" instead of indexing before the table.
const char* MethodName(unsigned method) {
  static const char* const kNames[] = {"Stored", "Fastest", "Fast", "Normal", "Good", "Best"};
  return method < 6 ? kNames[method] : "Unknown";
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// Returns false so that a caller can set the problem and leave in one statement. For kIo the text
// comes from errno, so no call that may change errno can come between the failed read and this
// one.
bool Fail(Problem* problem, Fault fault) {
  problem->fault = fault;
  problem->reason = fault == Fault::kTruncated ? "is truncated"
                    : fault == Fault::kIo      ? std::string("cannot be read: ") + strerror(errno)
                                               : "has damaged data";
  return false;
}

// Replaces the buffer's contents with n bytes from `offset`. A failed read with errno at 0 counts
// as the file ending early, any other errno as an I/O error.
bool Read(int fd, std::vector<uint8_t>* buffer, size_t n, uint64_t offset, Problem* problem) {
  buffer->resize(n);
  if (ReadFullAt(fd, buffer->data(), n, offset)) return true;
  return Fail(problem, errno == 0 ? Fault::kTruncated : Fault::kIo);
}

// RAR 3's first block of a member: a PPMd block declares its model's size
// in MB before any data.
uint64_t PpmdMemory(int fd, uint64_t offset, uint64_t size) {
  // Bit 0x80 marks a PPMd block and 0x20 says that a size byte follows. The bytes A0 18 give (24 +
  // 1) << 20, or 25 MB. A 0 means that nothing was declared or the bytes could not be read; it
  // does not fail the walk.
  uint8_t b[2];
  if (offset + 2 > size || !ReadFullAt(fd, b, 2, offset)) return 0;
  if ((b[0] & 0x80) == 0 || (b[0] & 0x20) == 0) return 0;
  return (uint64_t{b[1]} + 1) << 20;
}

bool ScanRar4(int fd, uint64_t size, RarScan* scan, Problem* problem) {
  std::vector<uint8_t> h;
  // The RAR 1.5-4 marker is 7 bytes long, one less than RAR 5's.
  uint64_t pos = scan->start + 7;
  bool model_known = false;  // a solid member's PPMd block may go on from the last one
  for (size_t blocks = 0; pos < size; ++blocks) {
    if (blocks == kMaxBlocks) return Fail(problem, Fault::kDamaged);
    // The first 7 bytes are common to all blocks: CRC (2), type (1), flags (2), header size (2).
    // Once the size is known, the whole header is read again from the same position, so offsets
    // into h count from the start of the block.
    if (!Read(fd, &h, 7, pos, problem)) return false;
    uint32_t crc = Le16(&h[0]);
    uint8_t type = h[2];
    uint32_t flags = Le16(&h[3]);
    uint32_t header_size = Le16(&h[5]);
    // A header cannot be smaller than its common fields. A size of 0 would also leave the walk
    // standing on the same block.
    if (header_size < 7) return Fail(problem, Fault::kDamaged);
    if (!Read(fd, &h, header_size, pos, problem)) return false;
    uint64_t data_size = 0;
    if (type == 0x74 || type == 0x7A || (flags & 0x8000)) {
      // The data size takes bytes 7 to 10, so the header must reach 11 before they are read.
      if (header_size < 11) return Fail(problem, Fault::kDamaged);
      data_size = Le32(&h[7]);
    }
    if (type == 0x73) {
      // Archives of RAR 1.5-2.x keep their comment in the main header,
      // whose CRC then covers only the fixed fields.
      if ((Crc32(&h[2], header_size - 2) & 0xFFFF) != crc &&
          (header_size < 13 || (Crc32(&h[2], 11) & 0xFFFF) != crc)) {
        return Fail(problem, Fault::kDamaged);
      }
      scan->volume = scan->volume || (flags & 0x0001);
      scan->solid = scan->solid || (flags & 0x0008);
      // Past this header the blocks are encrypted and cannot be parsed, so the walk ends here as a
      // success with the flag set.
      if (flags & 0x0080) {
        scan->encrypted_headers = true;
        return true;
      }
    } else if (type == 0x74) {
      // The fixed fields of a file header end at 32. This check must come before the name length
      // at 26 and the fields below are read.
      if (header_size < 32) return Fail(problem, Fault::kDamaged);
      // RAR 1.5-2.x keep a member's comment in its header (0x0008), and
      // its CRC then covers the fixed fields and the name only.
      const bool comment = (flags & 0x0008) != 0;
      // Where the name ends, counted from the block's start. A 10-byte name gives 42, and the
      // shorter CRC then covers the 40 bytes from h[2].
      const size_t named = 32 + size_t{Le16(&h[26])};
      if ((Crc32(&h[2], header_size - 2) & 0xFFFF) != crc &&
          (!comment || named > header_size || (Crc32(&h[2], named - 2) & 0xFFFF) != crc)) {
        return Fail(problem, Fault::kDamaged);
      }
      // Large members keep the upper 32 bits of the packed size after the fixed fields: a high
      // half of 1 over a low half of 0 is 4 GB. This must be merged before packed_size is set and
      // pos moves on.
      if ((flags & 0x0100) && header_size >= 36) data_size |= uint64_t{Le32(&h[32])} << 32;
      RarFile file;
      file.version = h[24];
      file.stored = h[25] == 0x30;
      file.method = MethodName(h[25] - 0x30u);
      file.packed_size = data_size;
      file.crc = Le32(&h[16]);
      file.crc_bits = 32;
      file.dos_time = static_cast<uint16_t>(Le16(&h[20]));
      file.dos_date = static_cast<uint16_t>(Le16(&h[22]));
      file.encrypted = flags & 0x0004;
      // These three bits are one field, and only all of them set means a directory. Other values
      // belong to ordinary files, so testing for any one bit would be wrong.
      file.directory = (flags & 0x00E0) == 0x00E0;
      file.comment_in_header = comment;
      // The member's data continues from the previous volume or into the next, which marks a set
      // even if the main header did not.
      if (flags & 0x0003) scan->volume = true;
      bool solid = flags & 0x0010;
      scan->solid = scan->solid || solid;
      // The packed data starts right after the header, so its first bytes can be looked at without
      // decoding. A solid member after one already looked at is left at 0, since its block may
      // carry on the earlier model.
      if (!file.stored && !file.directory && (!solid || !model_known)) {
        file.declared_memory = PpmdMemory(fd, pos + header_size, size);
        model_known = true;
      }
      scan->files.push_back(file);
    } else if (type == 0x7B) {
      return true;
    }
    pos += header_size + data_size;
    if (pos > size) return Fail(problem, Fault::kTruncated);
  }
  // Reaching the end of the file exactly is a success too: an end block is not required.
  return true;
}

// RAR 5's numbers: seven bits a byte, low first, the top bit for "more".
bool Vint(const std::vector<uint8_t>& h, size_t* at, size_t end, uint64_t* value) {
  *value = 0;
  // The bytes 85 01 give 5 + (1 << 7) = 133. At most ten bytes are taken. On false, *at has
  // already moved and *value holds only a part.
  for (int shift = 0; shift < 64 && *at < end; shift += 7) {
    uint8_t b = h[(*at)++];
    *value |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

bool ScanRar5(int fd, uint64_t size, RarScan* scan, Problem* problem) {
  std::vector<uint8_t> h;
  uint64_t pos = scan->start + 8;
  for (size_t blocks = 0; pos < size; ++blocks) {
    if (blocks == kMaxBlocks) return Fail(problem, Fault::kDamaged);
    // Enough for the 4-byte CRC and a size field of up to three bytes, cut short near the end of
    // the file. At least 5 are needed to hold the CRC and one byte of size.
    size_t first = static_cast<size_t>(std::min<uint64_t>(7, size - pos));
    if (first < 5) return Fail(problem, Fault::kTruncated);
    if (!Read(fd, &h, first, pos, problem)) return false;
    size_t at = 4;
    uint64_t header_size = 0;
    if (!Vint(h, &at, std::min<size_t>(first, 7), &header_size) || at > 7) {
      return Fail(problem, Fault::kDamaged);
    }
    // RAR 5 headers are at most 2 MB, by the format.
    if (header_size == 0 || header_size > (2 << 20)) return Fail(problem, Fault::kDamaged);
    // The CRC covers the size field as well as the header it measures. A one-byte size field
    // holding 16 leaves `at` at 5, so 17 bytes are covered and the block's header takes 21.
    size_t covered = at - 4 + static_cast<size_t>(header_size);
    if (pos + 4 + covered > size) return Fail(problem, Fault::kTruncated);
    // Reads from the same position again, so `at` still points just past the size field and
    // parsing goes on from there.
    if (!Read(fd, &h, 4 + covered, pos, problem)) return false;
    if (Crc32(&h[4], covered) != Le32(&h[0])) return Fail(problem, Fault::kDamaged);
    size_t end = h.size();
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t extra_size = 0;
    uint64_t data_size = 0;
    if (!Vint(h, &at, end, &type) || !Vint(h, &at, end, &flags)) {
      return Fail(problem, Fault::kDamaged);
    }
    // The optional sizes come in this order. extra_size is not used further, but must be read to
    // reach data_size.
    if ((flags & 1) && !Vint(h, &at, end, &extra_size)) return Fail(problem, Fault::kDamaged);
    if ((flags & 2) && !Vint(h, &at, end, &data_size)) return Fail(problem, Fault::kDamaged);
    if (flags & 0x18) scan->volume = true;  // data from or into another volume
    if (type == 1) {
      uint64_t archive_flags = 0;
      if (!Vint(h, &at, end, &archive_flags)) return Fail(problem, Fault::kDamaged);
      if (archive_flags & 1) scan->volume = true;
    } else if (type == 4) {
      scan->encrypted_headers = true;
      return true;
    } else if (type == 2) {
      uint64_t file_flags = 0, unpacked = 0, attributes = 0, info = 0;
      if (!Vint(h, &at, end, &file_flags) || !Vint(h, &at, end, &unpacked) ||
          !Vint(h, &at, end, &attributes)) {
        return Fail(problem, Fault::kDamaged);
      }
      RarFile file;
      // Skips a 4-byte modification time. If this passes the end, the CRC's bounds check or the
      // next Vint fails and the block is reported as damaged.
      if (file_flags & 2) at += 4;
      if (file_flags & 4) {
        if (at + 4 > end) return Fail(problem, Fault::kDamaged);
        file.crc = Le32(&h[at]);
        file.crc_bits = 32;
        at += 4;
      }
      if (!Vint(h, &at, end, &info)) return Fail(problem, Fault::kDamaged);
      file.method = MethodName((info >> 7) & 7);
      file.packed_size = data_size;
      file.version = 50;
      file.directory = file_flags & 1;
      file.stored = ((info >> 7) & 7) == 0;
      // Bits 7-9 of info are the method and bits 10-13 the window as a power of two over 128 KB.
      // 0x1D80 gives method 3, "Normal", and a window of 128 KB << 7 = 16 MB. The largest, 15, is
      // 4 GB and needs the 64-bit shift.
      if (!file.directory) file.declared_memory = uint64_t{128 << 10} << ((info >> 10) & 15);
      scan->files.push_back(file);
    } else if (type == 5) {
      return true;
    }
    pos += 4 + covered;
    // pos is at most size here, as the header was checked to fit. Comparing data_size with what is
    // left, before adding it, keeps a huge 64-bit value from wrapping pos round.
    if (data_size > size - pos) return Fail(problem, Fault::kTruncated);
    pos += data_size;
  }
  return true;
}

}  // namespace

// Clears *scan, then lets the marker choose the walk. The marker's other bytes are not compared,
// so `start` must already be known to point at one. When a walk fails, the files found before the
// bad header stay in *scan.
bool ScanRar(int fd, uint64_t size, uint64_t start, RarScan* scan, Problem* problem) {
  *scan = RarScan{};
  scan->start = start;
  uint8_t marker[8];
  if (start + 8 > size || !ReadFullAt(fd, marker, 8, start))
    return Fail(problem, Fault::kTruncated);
  // Both markers begin with the same six bytes; the seventh is 0 for RAR 1.5-4 and 1 for RAR 5.
  scan->rar5 = marker[6] == 1;
  return scan->rar5 ? ScanRar5(fd, size, scan, problem) : ScanRar4(fd, size, scan, problem);
}

// The version is ten times the number shown: 29 reads "is a RAR 2.9 archive, which cannot be
// read".
std::string RarVersionUnreadable(uint8_t version) {
  return "is a RAR " + std::to_string(version / 10) + "." + std::to_string(version % 10) +
         " archive, which cannot be read";
}

}  // namespace tarnove::formats
