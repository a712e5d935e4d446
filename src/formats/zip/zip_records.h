// SPDX-License-Identifier: GPL-2.0-or-later
// The ZIP format's records as the reader (central_directory.h) and the
// rewriter (zip_rewrite.h) both see them: signatures, sizes, the Zip64
// extra field, and the search for a record that stands where no listed
// member or directory accounts for it.
#ifndef TARNOVE_FORMATS_ZIP_ZIP_RECORDS_H_
#define TARNOVE_FORMATS_ZIP_ZIP_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnove::zip {

inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kDescriptorSignature = 0x08074b50;
inline constexpr size_t kLocalSize = 30;
inline constexpr size_t kCentralSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kDescriptorFlag = 0x0008;

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}
inline void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(unsigned char* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Transfer padding: what XMODEM and friends leave after a file's last byte.
inline bool IsPadding(unsigned char c) { return c == 0x1a || c == 0 || c == '\r' || c == '\n'; }

// A method number that some archiver writes, so that an extractor may
// unpack what such a header describes.
bool IsKnownMethod(uint16_t method);

// The Zip64 extended-information blocks of an extra field, walked block by
// block; bytes too few for a block (alignment padding) end the walk.
struct Zip64Extra {
  int blocks = 0;     // how many there are; more than one is refused
  size_t offset = 0;  // of the first block's data, within the extra field
  size_t size = 0;    // of that data
  const unsigned char* data = nullptr;
};
Zip64Extra FindZip64Extra(const unsigned char* extra, size_t length);

// Takes from a Zip64 block, in order, the values whose 32-bit field is
// saturated: each `*values[i]` equal to 0xffffffff is replaced by the next
// eight bytes of the block. False when the block is too short for them.
bool TakeZip64Values(const Zip64Extra& block, uint64_t* const* values, size_t count);

// What stands where no listed member, directory or end record accounts for
// it, when it parses as a record an extractor would take.
struct StrayRecord {
  enum class Kind { kLocalHeader, kCentralHeader, kEndRecord } kind;
  uint64_t offset;
};

// Searches bytes [begin, end) of the file `fd` (`size` bytes) for a local
// header, a central header or an end record that parses (its fixed part and
// names fit in the file, its method is one archivers write, an end record's
// directory is where it says or just before it). The first found, nullopt
// for none; *read_error is set when the file cannot be read.
std::optional<StrayRecord> FindStrayRecord(int fd, uint64_t size, uint64_t begin, uint64_t end,
                                           bool* read_error);

// "a local header outside the members at byte 0", "a second central
// directory at byte 120", "a second end record at byte 9".
std::string StrayRecordText(const StrayRecord& stray);

}  // namespace tarnove::zip

#endif  // TARNOVE_FORMATS_ZIP_ZIP_RECORDS_H_
