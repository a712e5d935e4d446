// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/lha/lha_reader.h"

#include <lhasa.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archiver/decode/format_decoders.h"
#include "formats/common/archive_input.h"
#include "formats/common/dos_time.h"
#include "formats/common/library.h"
#include "formats/common/signatures.h"
#include "util/file_io.h"

namespace tarnove::formats {
namespace {

constexpr const char kSoname[] = "liblhasa.so.0";
constexpr size_t kMaxMembers = 65536;
constexpr size_t kChunk = 64 * 1024;

struct Api {
  LHAInputStream* (*stream_new)(const LHAInputStreamType*, void*);
  void (*stream_free)(LHAInputStream*);
  LHAReader* (*reader_new)(LHAInputStream*);
  void (*reader_free)(LHAReader*);
  void (*set_dir_policy)(LHAReader*, LHAReaderDirPolicy);
  LHAFileHeader* (*next_file)(LHAReader*);
  size_t (*read)(LHAReader*, void*, size_t);
  LHADecoderType* (*decoder_for_name)(char*);
  LHADecoder* (*decoder_new)(LHADecoderType*, LHADecoderCallback, void*, size_t);
  void (*decoder_free)(LHADecoder*);
  size_t (*decoder_read)(LHADecoder*, uint8_t*, size_t);
  uint16_t (*decoder_get_crc)(LHADecoder*);
};

const Api* Library() {
  static const Api* api = []() -> const Api* {
    void* h = OpenSharedLibrary(kSoname);
    if (!h) return nullptr;
    static Api a;
    bool ok = LoadSymbol(h, "lha_input_stream_new", &a.stream_new) &&
              LoadSymbol(h, "lha_input_stream_free", &a.stream_free) &&
              LoadSymbol(h, "lha_reader_new", &a.reader_new) &&
              LoadSymbol(h, "lha_reader_free", &a.reader_free) &&
              LoadSymbol(h, "lha_reader_set_dir_policy", &a.set_dir_policy) &&
              LoadSymbol(h, "lha_reader_next_file", &a.next_file) &&
              LoadSymbol(h, "lha_reader_read", &a.read) &&
              LoadSymbol(h, "lha_decoder_for_name", &a.decoder_for_name) &&
              LoadSymbol(h, "lha_decoder_new", &a.decoder_new) &&
              LoadSymbol(h, "lha_decoder_free", &a.decoder_free) &&
              LoadSymbol(h, "lha_decoder_read", &a.decoder_read) &&
              LoadSymbol(h, "lha_decoder_get_crc", &a.decoder_get_crc);
    return ok ? &a : nullptr;
  }();
  return api;
}

// Where each member's header and data lie, walked from the headers'
// own sizes: liblhasa reads ahead into a buffer of its own and does not
// tell, and the walk shows where the archive ends and whether its last
// member's data is all there.
struct Extent {
  uint64_t data_offset = 0;
  uint64_t packed_size = 0;
};

enum class ChainEnd { kEnd, kTruncated, kDamaged };

ChainEnd WalkChain(int fd, uint64_t size, uint64_t start, std::vector<Extent>* extents) {
  uint64_t pos = start;
  std::vector<uint8_t> h(32);
  while (true) {
    if (pos >= size) return ChainEnd::kEnd;  // no end marker: the archive ends with the file
    uint8_t first = 0;
    if (!ReadFullAt(fd, &first, 1, pos)) return ChainEnd::kTruncated;
    if (first == 0) return ChainEnd::kEnd;
    if (extents->size() == kMaxMembers) return ChainEnd::kDamaged;
    size_t n = static_cast<size_t>(std::min<uint64_t>(32, size - pos));
    if (n < 22 || !ReadFullAt(fd, h.data(), n, pos)) return ChainEnd::kTruncated;
    uint32_t packed = h[7] | (h[8] << 8) | (h[9] << 16) | (uint32_t{h[10]} << 24);
    uint8_t level = h[20];
    uint64_t header = 0;
    uint64_t data_offset = 0;
    if (level == 0 || level == 1) {
      header = uint64_t{h[0]} + 2;
      data_offset = pos + header;
      if (level == 1) {
        // Level 1's extended headers follow the base header and are
        // counted in the packed size.
        uint8_t next[2];
        if (!ReadFullAt(fd, next, 2, pos + header - 2)) return ChainEnd::kTruncated;
        uint32_t ext = next[0] | (next[1] << 8);
        uint64_t ext_total = 0;
        while (ext != 0) {
          if (ext < 3) return ChainEnd::kDamaged;
          ext_total += ext;
          if (ext_total > packed) return ChainEnd::kDamaged;
          if (!ReadFullAt(fd, next, 2, data_offset + ext_total - 2)) return ChainEnd::kTruncated;
          ext = next[0] | (next[1] << 8);
        }
        data_offset += ext_total;
        packed -= static_cast<uint32_t>(ext_total);
      }
    } else if (level == 2) {
      header = h[0] | (h[1] << 8);
      data_offset = pos + header;
    } else if (level == 3 && n >= 28) {
      header = h[24] | (h[25] << 8) | (h[26] << 16) | (uint64_t{h[27]} << 24);
      data_offset = pos + header;
    } else {
      return ChainEnd::kDamaged;
    }
    if (header < 22) return ChainEnd::kDamaged;
    if (data_offset > size || packed > size - data_offset) return ChainEnd::kTruncated;
    extents->push_back({data_offset, packed});
    pos = data_offset + packed;
  }
}

// The archive from its start on, as liblhasa reads it. liblhasa asks for
// a few bytes at a time (7.7 million reads for a 27 MB archive, most of a
// test's time spent in the kernel), so the file is read ahead in chunks.
struct Stream {
  int fd = -1;
  uint64_t pos = 0;  // of the next byte liblhasa gets
  uint64_t size = 0;
  bool io_error = false;
  std::vector<uint8_t> ahead = std::vector<uint8_t>(kChunk);
  uint64_t ahead_start = 0;  // the file offset of ahead[0]
  size_t ahead_size = 0;

  // Every byte asked for that the file holds: liblhasa takes a shorter
  // read for the end of the file.
  static int Read(void* handle, void* buf, size_t len) {
    auto* s = static_cast<Stream*>(handle);
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, s->size - s->pos));
    n = std::min<size_t>(n, INT32_MAX);
    auto* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
      if (s->pos < s->ahead_start || s->pos >= s->ahead_start + s->ahead_size) {
        if (n - done >= s->ahead.size()) {
          if (!ReadFullAt(s->fd, out + done, n - done, s->pos)) {
            s->io_error = true;
            return -1;
          }
          s->pos += n - done;
          return static_cast<int>(n);
        }
        size_t fill = static_cast<size_t>(std::min<uint64_t>(s->ahead.size(), s->size - s->pos));
        if (!ReadFullAt(s->fd, s->ahead.data(), fill, s->pos)) {
          s->io_error = true;
          return -1;
        }
        s->ahead_start = s->pos;
        s->ahead_size = fill;
      }
      const size_t at = static_cast<size_t>(s->pos - s->ahead_start);
      const size_t piece = std::min(n - done, s->ahead_size - at);
      std::memcpy(out + done, s->ahead.data() + at, piece);
      done += piece;
      s->pos += piece;
    }
    return static_cast<int>(n);
  }
  static int Skip(void* handle, size_t bytes) {
    auto* s = static_cast<Stream*>(handle);
    if (bytes > s->size - s->pos) return 0;
    s->pos += bytes;
    return 1;
  }
};

const LHAInputStreamType kStreamType = {&Stream::Read, &Stream::Skip, nullptr};

// The methods the project's own LZH decoder reads (ZOO's and ARJ's), at
// about twice liblhasa's speed; the rarer ones go to liblhasa.
std::optional<decode::FormatMethod> OwnMethod(const std::string& method) {
  if (method == "-lh5-") return decode::FormatMethod::kLh5;
  if (method == "-lh6-") return decode::FormatMethod::kLh6;
  if (method == "-lh7-") return decode::FormatMethod::kLh7;
  return std::nullopt;
}

// One member's packed data, for liblhasa's decoder, which asks for a few
// bytes at a time: read from the file in chunks, never past the member.
struct PackedData {
  int fd = -1;
  uint64_t pos = 0;  // of the next byte to read from the file
  uint64_t end = 0;
  bool io_error = false;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunk);
  size_t at = 0;
  size_t filled = 0;

  static size_t Read(void* buf, size_t len, void* handle) {
    auto* p = static_cast<PackedData*>(handle);
    auto* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < len) {
      if (p->at == p->filled) {
        const size_t fill =
            static_cast<size_t>(std::min<uint64_t>(p->chunk.size(), p->end - p->pos));
        if (fill == 0) break;
        if (!ReadFullAt(p->fd, p->chunk.data(), fill, p->pos)) {
          p->io_error = true;
          break;
        }
        p->pos += fill;
        p->at = 0;
        p->filled = fill;
      }
      const size_t piece = std::min(len - done, p->filled - p->at);
      std::memcpy(out + done, p->chunk.data() + p->at, piece);
      p->at += piece;
      done += piece;
    }
    return done;
  }
};

class LhaReader final : public Reader {
 public:
  explicit LhaReader(const Api* api) : api_(api) {}
  ~LhaReader() override = default;
  LhaReader(const LhaReader&) = delete;
  LhaReader& operator=(const LhaReader&) = delete;

  std::string Format() const override { return "LHA"; }
  const std::vector<Member>& Members() const override { return members_; }

  bool Open(int fd, uint64_t size, uint64_t start, Problem* problem) {
    fd_ = fd;
    size_ = size;
    std::vector<Extent>& extents = extents_;
    ChainEnd end = WalkChain(fd, size, start, &extents);
    if (end != ChainEnd::kEnd) {
      *problem = end == ChainEnd::kTruncated ? Problem{Fault::kTruncated, "is truncated"}
                                             : Problem{Fault::kDamaged, "has damaged data"};
      return false;
    }
    // Listing pass: liblhasa's headers, paired with the walk.
    {
      Stream s{fd, start, size};
      LHAInputStream* stream = api_->stream_new(&kStreamType, &s);
      LHAReader* reader = stream ? api_->reader_new(stream) : nullptr;
      if (reader) api_->set_dir_policy(reader, LHA_READER_DIR_PLAIN);
      while (reader && members_.size() < extents.size()) {
        LHAFileHeader* header = api_->next_file(reader);
        if (!header) break;
        members_.push_back(ToMember(header, extents[members_.size()]));
        link_targets_.push_back(header->symlink_target ? header->symlink_target : "");
      }
      if (reader) api_->reader_free(reader);
      if (stream) api_->stream_free(stream);
    }
    if (members_.size() != extents.size()) {
      *problem = {Fault::kDamaged, "has damaged data"};
      return false;
    }
    return true;
  }

  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    if (index >= members_.size() || index < next_) {
      *reason = "cannot be read out of order";
      return false;
    }
    if (!broken_.empty()) {
      *reason = broken_;
      return false;
    }
    next_ = index + 1;
    const Member& m = members_[index];
    if (!m.unreadable.empty()) {
      *reason = m.unreadable;
      return false;
    }
    if (m.directory) return true;
    if (m.link) {
      const std::string& target = link_targets_[index];
      auto bytes =
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(target.data()), target.size());
      return !sink || sink(bytes, reason);
    }
    if (std::optional<decode::FormatMethod> own = OwnMethod(m.method)) {
      return ReadOwn(index, *own, sink, reason);
    }
    // The member's data through liblhasa's decoder alone, which keeps the
    // CRC of what it yields: its reader would copy every byte once more
    // and strip MacLHA's MacBinary header, which the CRC covers.
    PackedData packed{fd_, extents_[index].data_offset,
                      extents_[index].data_offset + extents_[index].packed_size};
    std::string method = m.method;
    LHADecoderType* type = api_->decoder_for_name(method.data());
    LHADecoder* decoder =
        type ? api_->decoder_new(type, &PackedData::Read, &packed, static_cast<size_t>(m.size))
             : nullptr;
    if (!decoder) return Broken(kTooMuchMemory, reason);
    std::vector<uint8_t> buffer(kChunk);
    uint64_t total = 0;
    bool ok = true;
    while (true) {
      size_t n = api_->decoder_read(decoder, buffer.data(), buffer.size());
      if (n == 0) break;
      total += n;
      if (sink && !sink(std::span<const uint8_t>(buffer.data(), n), reason)) {
        ok = false;
        break;
      }
    }
    const uint16_t crc = api_->decoder_get_crc(decoder);
    api_->decoder_free(decoder);
    if (!ok) return false;
    if (packed.io_error) {
      return Broken((std::string("cannot be read: ") + strerror(errno)).c_str(), reason);
    }
    if (total != m.size) return Broken("has damaged data", reason);
    if (crc != m.crc) return Broken("fails CRC check", reason);
    return true;
  }

 private:
  Member ToMember(LHAFileHeader* h, const Extent& extent) {
    Member m;
    if (h->path) m.raw_name = h->path;
    if (h->filename) m.raw_name += h->filename;
    m.method = std::string(h->compress_method, strnlen(h->compress_method, 5));
    m.packed_size = extent.packed_size;
    m.size = h->length;
    m.crc = h->crc;
    m.crc_bits = 16;
    UnixTimeToDos(h->timestamp, &m.dos_date, &m.dos_time);
    m.link = h->symlink_target != nullptr;
    // LHA for Unix stores a link as a -lhd- entry named "link|target".
    m.directory = !m.link && std::strcmp(h->compress_method, LHA_COMPRESS_TYPE_DIR) == 0;
    if (m.directory) {
      m.crc_bits = 0;
      m.size = 0;
    } else if (m.link) {
      // A link's data is its target's text; it has no CRC of its own.
      m.size = std::strlen(h->symlink_target);
      m.crc_bits = 0;
    } else if (api_->decoder_for_name(h->compress_method) == nullptr) {
      m.unreadable = "is packed with method " + m.method + ", which cannot be read";
    }
    return m;
  }

  // Member `index` through the project's decoder, its CRC-16 (ARC's)
  // checked. The walk put its data inside the file, so data that runs
  // short or long is damage, as liblhasa's path says it.
  bool ReadOwn(size_t index, decode::FormatMethod method, const Sink& sink, std::string* reason) {
    const Member& m = members_[index];
    std::unique_ptr<decode::Decoder> decoder = decode::MakeFormatDecoder(method, m.size);
    if (!decoder) return Broken(kTooMuchMemory, reason);
    PackedMember packed{extents_[index].data_offset, extents_[index].packed_size, m.size, m.crc,
                        16};
    bool sink_stopped = false;
    Sink counted;
    if (sink) {
      counted = [&](std::span<const uint8_t> data, std::string* why) {
        sink_stopped = !sink(data, why);
        return !sink_stopped;
      };
    }
    if (StreamMember(ArchiveInput(fd_, size_), packed, decoder.get(), counted, reason)) return true;
    if (sink_stopped) return false;
    if (*reason == "fails CRC check" || reason->rfind("cannot be read", 0) == 0) {
      const std::string why = *reason;
      return Broken(why.c_str(), reason);
    }
    return Broken("has damaged data", reason);
  }

  bool Broken(const char* why, std::string* reason) {
    broken_ = why;
    *reason = why;
    return false;
  }

  const Api* api_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<Extent> extents_;
  std::vector<Member> members_;
  std::vector<std::string> link_targets_;
  size_t next_ = 0;
  std::string broken_;
};

}  // namespace

std::unique_ptr<Reader> OpenLha(int fd, uint64_t size, Problem* problem) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kHeadBytes, size)));
  if (!ReadFullAt(fd, head.data(), head.size(), 0)) {
    *problem = {Fault::kIo, std::string("cannot be read: ") + strerror(errno)};
    return nullptr;
  }
  std::optional<uint64_t> start = FindLha(head, size);
  if (!start) {
    *problem = {Fault::kNotArchive, "is not an LHA archive"};
    return nullptr;
  }
  const Api* api = Library();
  if (!api) {
    *problem = MissingLibrary(kSoname);
    return nullptr;
  }
  auto reader = std::make_unique<LhaReader>(api);
  if (!reader->Open(fd, size, *start, problem)) return nullptr;
  return reader;
}

}  // namespace tarnove::formats
