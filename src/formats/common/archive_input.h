// SPDX-License-Identifier: GPL-2.0-or-later
// What the format readers share: reading the archive's bytes at an offset
// with the end of the file checked first, little-endian fields, MS-DOS
// dates, and one member's packed bytes streamed through a decoder with the
// declared size and CRC checked at the end.
#ifndef TARNOVE_FORMATS_COMMON_ARCHIVE_INPUT_H_
#define TARNOVE_FORMATS_COMMON_ARCHIVE_INPUT_H_

#include <cstdint>
#include <span>
#include <string>

#include "archiver/decode/decoder.h"
#include "formats/reader.h"

namespace tarnove::formats {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Whether an MS-DOS date and time name a real moment (a month 1 to 12, a
// day 1 to 31, hours under 24, minutes and seconds under 60).
bool PlausibleDosTime(uint16_t date, uint16_t time);

// The archive file: `fd` not owned, `size` its length.
class ArchiveInput {
 public:
  ArchiveInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }

  // Reads out.size() bytes at `offset`. False with *problem set: "is
  // truncated" when they lie past the end, the errno text when the read
  // fails.
  bool Read(uint64_t offset, std::span<uint8_t> out, Problem* problem) const;

 private:
  int fd_;
  uint64_t size_;
};

struct PackedMember {
  uint64_t offset = 0;  // of the packed bytes
  uint64_t packed_size = 0;
  uint64_t size = 0;  // declared
  uint32_t crc = 0;
  uint8_t crc_bits = 0;  // 16 (ARC's CRC), 32 (zlib's) or 0
};

// Streams `member`'s packed bytes through `decoder` into `sink` (which may
// be empty) and checks the declared size and CRC. False with *reason set
// ("is truncated", "has damaged data", "yields less data than it
// declares", "fails CRC check", or the sink's reason).
bool StreamMember(const ArchiveInput& input, const PackedMember& member, decode::Decoder* decoder,
                  const Sink& sink, std::string* reason);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_COMMON_ARCHIVE_INPUT_H_
