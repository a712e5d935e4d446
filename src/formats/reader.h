// SPDX-License-Identifier: GPL-2.0-or-later
// One interface for every archive format the commands read: the members
// with what a listing shows of them, and each member's bytes decoded and
// checked against the size and CRC the archive declares. Readers take the
// archive as hostile input: every read is checked against the end of the
// file, state is bounded (at most kReaderMemoryLimit bytes, whatever the
// archive declares, and a stream's window kStreamWindowLimit), and a
// damaged stream ends with a reason, never a loop.
#ifndef TARNOVE_FORMATS_READER_H_
#define TARNOVE_FORMATS_READER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarnove::formats {

// The most memory one open reader may hold, windows and tables included,
// but for a stream's window.
inline constexpr uint64_t kReaderMemoryLimit = uint64_t{32} << 20;

// The largest dictionary or window a stream reader decodes (an xz or LZMA
// stream's dictionary, a Zstandard frame's window), once cut to what the
// stream declares it yields: that of xz -9 and of 7-Zip's -mx9. A stream
// is read alone in its command's process, so this fits the process bound
// (archiver/memory_bound.h) as a 7z of that dictionary does.
inline constexpr uint64_t kStreamWindowLimit = uint64_t{64} << 20;

// Why an archive or member past those bounds is not read, as the reason
// after its name under PKUNZIP and UNPACK alike (the decoders' own is the
// same text, archiver/decode/library_decoders.h).
inline constexpr char kTooMuchMemory[] = "needs more memory than the unpack allows";

// A member's size as the archive does not declare it (a bare stream).
inline constexpr uint64_t kUnknownSize = ~uint64_t{0};

enum class Fault {
  kNone,
  kNotArchive,    // not this format at all
  kTruncated,     // parts lie beyond the end of the file
  kDamaged,       // a header fails its own check or cannot be parsed
  kInconsistent,  // bytes no member accounts for, records that contradict each other
  kUnsupported,   // known but unreadable: multi-volume, a format version no reader takes
  kIo,            // the file could not be read
};

// Why an archive as a whole cannot be read. `reason` follows the archive's
// name in a warning line: "is truncated", "is a multi-volume ARJ part,
// which cannot be read".
struct Problem {
  Fault fault = Fault::kNone;
  std::string reason;
};

struct Member {
  std::string raw_name;  // the stored path's bytes, not re-encoded
  std::string method;    // for listings, at most 7 characters: "Crunch", "-lh5-", "Stored"
  uint64_t packed_size = 0;
  uint64_t size = 0;      // declared unpacked size, or kUnknownSize
  uint16_t dos_date = 0;  // MS-DOS date and time; 0 when the archive has none
  uint16_t dos_time = 0;
  uint32_t crc = 0;        // as the archive declares it
  uint8_t crc_bits = 0;    // 32, 16, or 0 when the format keeps none
  bool directory = false;  // holds no data
  bool link = false;       // a symbolic link; its data is the target's text
  // Non-empty when the member cannot be read, as the text after its name:
  // "is encrypted", "is packed with method 7, which cannot be read".
  std::string unreadable;
};

// Where a member's decoded bytes go, piece by piece. Returns false, with
// *reason set ("cannot be written: ..."), to stop reading.
using Sink = std::function<bool(std::span<const uint8_t> data, std::string* reason)>;

class Reader {
 public:
  virtual ~Reader() = default;

  // The format's name for messages: "ARC", "PAK", "ZOO", "ARJ", "LHA",
  // "RAR", "7z", "CAB", "tar", "gzip".
  virtual std::string Format() const = 0;

  // Every member, in the archive's order, read when the reader was opened.
  virtual const std::vector<Member>& Members() const = 0;

  // Decodes member `index` to its end, handing each piece to `sink` (which
  // may be empty, for a test), and checks the declared size and CRC.
  // Members are read in ascending order, each at most once: solid and
  // streamed formats can only go forward. Returns false with *reason set
  // ("fails CRC check", "has damaged data", "is truncated") when the member
  // is not sound or the sink stopped.
  virtual bool Read(size_t index, const Sink& sink, std::string* reason) = 0;

  // Whether opening the reader already decoded member `index` whole and
  // made every check a Read of it would make (its declared size, every
  // CRC of its data): then a test need not read it again. A streamed tar
  // is listed by decoding the whole stream.
  virtual bool Checked(size_t /*index*/) const { return false; }
};

// Opens the archive in `fd` (not owned; it must outlive the reader), `size`
// bytes long. Null with *problem set when it is not a sound archive of the
// format. Each format family provides one such function.
using OpenFunction = std::unique_ptr<Reader> (*)(int fd, uint64_t size, Problem* problem);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_READER_H_
