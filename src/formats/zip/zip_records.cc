// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zip/zip_records.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/file_io.h"

namespace tarnove::zip {
namespace {

// Reads `n` bytes at `offset` when they lie in the file; false (with
// *read_error set on an I/O error) otherwise.
bool ReadIfInFile(int fd, uint64_t size, uint64_t offset, unsigned char* out, size_t n,
                  bool* read_error) {
  // Compared by subtraction because `offset` may come from a field in the file, and offset + n
  // could wrap past 64 bits. With size 100 and n 30, offset 70 passes and 71 fails.
  if (offset > size || n > size - offset) return false;
  if (ReadFullAt(fd, out, n, offset)) return true;
  *read_error = true;
  return false;
}

// Beyond the signature, the method must be known, the name and extra field must end inside the
// file, and the packed size must fit in what is left; this weeds out chance matches of four bytes
// in packed data. A packed size of 0xffffffff passes unchecked, as the real one is then in a Zip64
// block.
bool LocalHeaderParses(int fd, uint64_t size, uint64_t at, bool* read_error) {
  unsigned char p[kLocalSize];
  if (!ReadIfInFile(fd, size, at, p, sizeof p, read_error)) return false;
  if (!IsKnownMethod(Get16(p + 8))) return false;
  uint64_t data = at + kLocalSize + Get16(p + 26) + Get16(p + 28);
  // Has to come before size - data below: both are unsigned, and names running past the end would
  // wrap it to a huge remainder.
  if (data > size) return false;
  uint32_t packed = Get32(p + 18);
  // A streamed member's size comes after its data; any other's must fit.
  return (Get16(p + 6) & kDescriptorFlag) != 0 || packed == 0xffffffff || packed <= size - data;
}

// The name, extra field and comment follow the fixed part and must all end in the file. The member
// the entry points to is not looked at.
bool CentralHeaderParses(int fd, uint64_t size, uint64_t at, bool* read_error) {
  unsigned char p[kCentralSize];
  if (!ReadIfInFile(fd, size, at, p, sizeof p, read_error)) return false;
  if (!IsKnownMethod(Get16(p + 10))) return false;
  uint64_t end = at + kCentralSize + Get16(p + 28) + Get16(p + 30) + Get16(p + 32);
  return end <= size;
}

bool SignatureAt(int fd, uint64_t size, uint64_t at, uint32_t signature, bool* read_error) {
  unsigned char p[4];
  return ReadIfInFile(fd, size, at, p, sizeof p, read_error) && Get32(p) == signature;
}

// An end record that an extractor searching backward could take: its
// directory is empty, or stands at its offset, or (as readers allow for a
// stub put in front of an archive) ends right before the record.
bool EndRecordParses(int fd, uint64_t size, uint64_t at, bool* read_error) {
  unsigned char p[kEndSize];
  if (!ReadIfInFile(fd, size, at, p, sizeof p, read_error)) return false;
  uint64_t count = Get16(p + 10);
  uint64_t directory_size = Get32(p + 12);
  uint64_t directory_offset = Get32(p + 16);
  // An empty archive has no central header, so the signature checks below could not recognize its
  // end record.
  if (count == 0 && directory_size == 0) return true;
  // Say 10 stub bytes precede an archive whose record gives directory offset 200 and size 50. The
  // directory is then at 210 and the record at 260: the first check looks at 200, the second at
  // 260 - 50 = 210.
  return SignatureAt(fd, size, directory_offset, kCentralSignature, read_error) ||
         (directory_size <= at &&
          SignatureAt(fd, size, at - directory_size, kCentralSignature, read_error));
}

}  // namespace

bool IsKnownMethod(uint16_t method) {
  return method <= 10 || method == 12 || method == 14 || method == 16 || method == 18 ||
         method == 19 || method == 20 || (method >= 93 && method <= 99);
}

Zip64Extra FindZip64Extra(const unsigned char* extra, size_t length) {
  Zip64Extra found;
  for (size_t pos = 0; pos + 4 <= length;) {
    uint16_t id = Get16(extra + pos);
    size_t block = Get16(extra + pos + 2);
    // The loop condition keeps this subtraction from wrapping. A block claiming more than is left
    // ends the walk, but blocks found before it still count.
    if (block > length - pos - 4) break;
    if (id == kZip64ExtraId) {
      if (found.blocks++ == 0) {
        found.offset = pos + 4;
        found.size = block;
        found.data = extra + pos + 4;
      }
    }
    pos += 4 + block;
  }
  return found;
}

// Where a value lies depends on which are saturated: for {0xffffffff, 500, 0xffffffff} the first
// takes bytes 0 to 7 and the third bytes 8 to 15. The caller must pass them in the block's order,
// and on false the earlier ones may already be replaced.
bool TakeZip64Values(const Zip64Extra& block, uint64_t* const* values, size_t count) {
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (*values[i] != 0xffffffff) continue;
    if (block.data == nullptr || used + 8 > block.size) return false;
    *values[i] = Get64(block.data + used);
    used += 8;
  }
  return true;
}

std::optional<StrayRecord> FindStrayRecord(int fd, uint64_t size, uint64_t begin, uint64_t end,
                                           bool* read_error) {
  *read_error = false;
  // Cut to the file's size, so that a range reaching past the end is not reported as a read error.
  end = std::min(end, size);
  constexpr size_t kChunk = 64 * 1024;
  std::vector<unsigned char> chunk;
  // Chunks overlap by three bytes, so a signature across a boundary is seen.
  for (uint64_t at = begin; at + 3 < end; at += kChunk) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk + 3, end - at));
    chunk.resize(n);
    if (!ReadFullAt(fd, chunk.data(), n, at)) {
      *read_error = true;
      return std::nullopt;
    }
    // The bound on kChunk leaves a signature starting in the overlap to the next chunk, so no
    // position is examined twice; the bound on n keeps Get32 inside the buffer.
    for (size_t i = 0; i + 3 < n && i < kChunk; ++i) {
      if (chunk[i] != 'P' || chunk[i + 1] != 'K') continue;
      uint32_t signature = Get32(chunk.data() + i);
      uint64_t offset = at + i;
      if (signature == kLocalSignature && LocalHeaderParses(fd, size, offset, read_error)) {
        return StrayRecord{StrayRecord::Kind::kLocalHeader, offset};
      }
      if (signature == kCentralSignature && CentralHeaderParses(fd, size, offset, read_error)) {
        return StrayRecord{StrayRecord::Kind::kCentralHeader, offset};
      }
      if (signature == kEndSignature && EndRecordParses(fd, size, offset, read_error)) {
        return StrayRecord{StrayRecord::Kind::kEndRecord, offset};
      }
      // The parse functions return false both for no record and for a failed read; only this flag
      // tells the two apart.
      if (*read_error) return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string StrayRecordText(const StrayRecord& stray) {
  std::string at = " at byte " + std::to_string(stray.offset);
  switch (stray.kind) {
    case StrayRecord::Kind::kLocalHeader:
      return "a local header outside the members" + at;
    case StrayRecord::Kind::kCentralHeader:
      return "a second central directory" + at;
    case StrayRecord::Kind::kEndRecord:
      return "a second end record" + at;
  }
  return "a stray record" + at;
}

}  // namespace tarnove::zip
