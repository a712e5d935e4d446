// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/libarchive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/decode/stream_decoders.h"
#include "formats/common/dos_time.h"
#include "formats/common/library.h"
#include "formats/common/signatures.h"
#include "util/file_io.h"

namespace tarnove::formats {
namespace {

constexpr const char kSoname[] = "libarchive.so.13";
constexpr const char kTooManyMembers[] = "has more members than the unpack allows";
// What a listing may hold: names and records of a tar of millions of
// members would otherwise take the reader past its memory bound.
constexpr uint64_t kMaxListingBytes = 8 << 20;
constexpr size_t kBufferSize = 64 * 1024;
// The most of a stream's content kept from the look for a tar, so that a
// stream that is no tar goes on from there instead of being decoded from
// its start again (bzip2 yields nothing before its first 900 kB block).
constexpr size_t kReplayLimit = 1 << 20;

struct Api {
  struct archive* (*read_new)();
  int (*read_free)(struct archive*);
  int (*format_7zip)(struct archive*);
  int (*format_cab)(struct archive*);
  int (*format_rar)(struct archive*);
  int (*format_rar5)(struct archive*);
  int (*format_tar)(struct archive*);
  int (*set_read_callback)(struct archive*, archive_read_callback*);
  int (*set_seek_callback)(struct archive*, archive_seek_callback*);
  int (*set_skip_callback)(struct archive*, archive_skip_callback*);
  int (*set_callback_data)(struct archive*, void*);
  int (*open1)(struct archive*);
  int (*next_header)(struct archive*, struct archive_entry**);
  la_ssize_t (*read_data)(struct archive*, void*, size_t);
  const char* (*error_string)(struct archive*);
  int (*error_number)(struct archive*);
  int (*format)(struct archive*);
  la_int64_t (*filter_bytes)(struct archive*, int);
  const char* (*pathname)(struct archive_entry*);
  const char* (*pathname_utf8)(struct archive_entry*);
  la_int64_t (*size)(struct archive_entry*);
  int (*size_is_set)(struct archive_entry*);
  time_t (*mtime)(struct archive_entry*);
  int (*mtime_is_set)(struct archive_entry*);
  __LA_MODE_T (*filetype)(struct archive_entry*);
  int (*is_encrypted)(struct archive_entry*);
};

const Api* Library() {
  static const Api* api = []() -> const Api* {
    void* h = OpenSharedLibrary(kSoname);
    if (!h) return nullptr;
    static Api a;
    bool ok = LoadSymbol(h, "archive_read_new", &a.read_new) &&
              LoadSymbol(h, "archive_read_free", &a.read_free) &&
              LoadSymbol(h, "archive_read_support_format_7zip", &a.format_7zip) &&
              LoadSymbol(h, "archive_read_support_format_cab", &a.format_cab) &&
              LoadSymbol(h, "archive_read_support_format_rar", &a.format_rar) &&
              LoadSymbol(h, "archive_read_support_format_rar5", &a.format_rar5) &&
              LoadSymbol(h, "archive_read_support_format_tar", &a.format_tar) &&
              LoadSymbol(h, "archive_read_set_read_callback", &a.set_read_callback) &&
              LoadSymbol(h, "archive_read_set_seek_callback", &a.set_seek_callback) &&
              LoadSymbol(h, "archive_read_set_skip_callback", &a.set_skip_callback) &&
              LoadSymbol(h, "archive_read_set_callback_data", &a.set_callback_data) &&
              LoadSymbol(h, "archive_read_open1", &a.open1) &&
              LoadSymbol(h, "archive_read_next_header", &a.next_header) &&
              LoadSymbol(h, "archive_read_data", &a.read_data) &&
              LoadSymbol(h, "archive_error_string", &a.error_string) &&
              LoadSymbol(h, "archive_errno", &a.error_number) &&
              LoadSymbol(h, "archive_format", &a.format) &&
              LoadSymbol(h, "archive_filter_bytes", &a.filter_bytes) &&
              LoadSymbol(h, "archive_entry_pathname", &a.pathname) &&
              LoadSymbol(h, "archive_entry_pathname_utf8", &a.pathname_utf8) &&
              LoadSymbol(h, "archive_entry_size", &a.size) &&
              LoadSymbol(h, "archive_entry_size_is_set", &a.size_is_set) &&
              LoadSymbol(h, "archive_entry_mtime", &a.mtime) &&
              LoadSymbol(h, "archive_entry_mtime_is_set", &a.mtime_is_set) &&
              LoadSymbol(h, "archive_entry_filetype", &a.filetype) &&
              LoadSymbol(h, "archive_entry_is_encrypted", &a.is_encrypted);
    return ok ? &a : nullptr;
  }();
  return api;
}

enum class Kind { k7z, kCab, kRar, kRar5, kTar, kGzip, kBzip2, kXz, kZstd, kLzma };

bool IsStream(Kind k) { return k >= Kind::kGzip; }

const char* FormatName(Kind k) {
  switch (k) {
    case Kind::k7z:
      return "7z";
    case Kind::kCab:
      return "CAB";
    case Kind::kRar:
    case Kind::kRar5:
      return "RAR";
    case Kind::kTar:
      return "tar";
    case Kind::kGzip:
      return "gzip";
    case Kind::kBzip2:
      return "bzip2";
    case Kind::kXz:
      return "xz";
    case Kind::kZstd:
      return "Zstandard";
    case Kind::kLzma:
      return "LZMA";
  }
  return "";
}

// The method column of a stream's member (and of each member of a tar
// inside it): the stream's packing.
const char* StreamMethod(Kind k) {
  switch (k) {
    case Kind::kGzip:
      return "Deflate";
    case Kind::kBzip2:
      return "BZip2";
    case Kind::kXz:
      return "XZ";
    case Kind::kZstd:
      return "Zstd";
    case Kind::kLzma:
      return "LZMA";
    default:
      return "Stored";
  }
}

// libarchive's messages, as the reasons the commands show.
std::string ReasonFor(const Api* api, struct archive* a) {
  if (api->error_number(a) == ENOMEM) return kTooMuchMemory;
  const char* text = api->error_string(a);
  std::string s = text ? text : "";
  auto has = [&](const char* word) { return strcasestr(s.c_str(), word) != nullptr; };
  if (has("encrypt") || has("password") || has("passphrase")) return "is encrypted";
  if (has("truncat") || has("premature") || has("unexpected end") || has("unexpected eof")) {
    return "is truncated";
  }
  if (has("crc") || has("checksum")) return "fails CRC check";
  // 7z's filters and methods that this libarchive lacks (ARM64, RISC-V,
  // Deflate64...).
  if (has("codec")) return "is packed with a method that cannot be read";
  if (has("memory")) return kTooMuchMemory;
  return "has damaged data";
}

bool IsPadding(uint8_t c) { return c == 0 || c == 0x1A || c == '\r' || c == '\n'; }

// Whether the file's bytes from `from` to its end are transfer padding
// (NUL, Ctrl-Z, CR, LF); *io_error when they cannot be read.
bool OnlyPaddingFrom(int fd, uint64_t from, uint64_t size, std::vector<uint8_t>* buffer,
                     bool* io_error) {
  while (from < size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer->size(), size - from));
    if (!ReadFullAt(fd, buffer->data(), n, from)) {
      *io_error = true;
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!IsPadding((*buffer)[i])) return false;
    }
    from += n;
  }
  return true;
}

// What an xz file yields in all, as its indexes say (each checked by its
// CRC and against its stream's footer): UINT64_MAX when they cannot be
// read, and then the blocks are decoded as they declare themselves.
uint64_t XzFileYield(int fd, uint64_t size) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  // The indexes of a file of some hundred thousand blocks fit; a file of
  // more is read without the cut.
  if (lzma_file_info_decoder(&strm, &index, 16 << 20, size) != LZMA_OK) return UINT64_MAX;
  std::vector<uint8_t> buffer(kBufferSize);
  uint64_t pos = 0;
  uint64_t yield = UINT64_MAX;
  // Each round reads or seeks; the indexes of any sound file are reached
  // in far fewer.
  for (int round = 0; round < (1 << 20); ++round) {
    if (strm.avail_in == 0 && pos < size) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - pos));
      if (!ReadFullAt(fd, buffer.data(), n, pos)) break;
      pos += n;
      strm.next_in = buffer.data();
      strm.avail_in = n;
    }
    lzma_ret rc = lzma_code(&strm, pos == size ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_SEEK_NEEDED) {
      pos = strm.seek_pos;
      strm.avail_in = 0;
      continue;
    }
    if (rc == LZMA_STREAM_END) yield = lzma_index_uncompressed_size(index);
    if (rc != LZMA_OK) break;
  }
  lzma_end(&strm);
  if (index) lzma_index_end(index, nullptr);
  return yield;
}

// The decoded bytes of a bare stream file, in order, read once.
//
// A gzip stream is inflated through zlib, not through libarchive's filter:
// that filter checks neither the CRC-32 nor the length in each gzip
// trailer, so a damaged member that still inflates would pass. The others
// go through the project's stream decoders, not libarchive's filters, so
// that each dictionary is cut to what the stream yields before it is
// allocated (archiver/decode/stream_decoders.h).
class StreamContent {
 public:
  StreamContent(Kind kind, int fd, uint64_t size) : kind_(kind), fd_(fd), size_(size) {}
  ~StreamContent() {
    if (z_ready_) inflateEnd(&z_);
  }
  StreamContent(const StreamContent&) = delete;
  StreamContent& operator=(const StreamContent&) = delete;

  // The next piece: its size, *out pointing at it; 0 at the stream's end;
  // -1 when the stream cannot be read, reason() saying why.
  la_ssize_t Next(const void** out) {
    *out = out_.data();
    if (!reason_.empty()) return -1;
    if (ended_) return 0;
    la_ssize_t n = kind_ == Kind::kGzip ? Inflate() : Decode();
    if (n < 0 && reason_.empty()) reason_ = "has damaged data";
    return n;
  }

  const std::string& reason() const { return reason_; }

 private:
  // Reads on after the bytes not yet taken, which move to the front.
  bool Fill() {
    if (in_pos_ > 0) {
      std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
      in_end_ -= in_pos_;
      in_pos_ = 0;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(in_.size() - in_end_, size_ - file_pos_));
    if (n == 0) return true;
    if (!ReadFullAt(fd_, in_.data() + in_end_, n, file_pos_)) {
      reason_ = std::string("cannot be read: ") + strerror(errno);
      return false;
    }
    in_end_ += n;
    file_pos_ += n;
    return true;
  }

  bool MakeDecoder() {
    decode::StreamLimits limits{.size = UINT64_MAX,
                                .stop = UINT64_MAX,
                                .window = kStreamWindowLimit,
                                .concatenated = kind_ != Kind::kLzma};
    switch (kind_) {
      case Kind::kBzip2:
        decoder_ = decode::MakeBzip2StreamDecoder(limits);
        if (!decoder_) reason_ = "cannot be read: libbz2.so.1.0 cannot be loaded";
        break;
      case Kind::kXz:
        limits.size = XzFileYield(fd_, size_);
        decoder_ = decode::MakeXzStreamDecoder(limits);
        break;
      case Kind::kZstd:
        decoder_ = decode::MakeZstdStreamDecoder(limits);
        break;
      default:
        decoder_ = decode::MakeLzmaAloneDecoder(limits);
        break;
    }
    return decoder_ != nullptr;
  }

  la_ssize_t Decode() {
    if (!decoder_ && !MakeDecoder()) return -1;
    for (bool fill = true;;) {
      if (fill && !Fill()) return -1;
      const bool last = file_pos_ == size_;
      decode::DecodeStep step = decoder_->Decode(
          std::span<const uint8_t>(in_.data() + in_pos_, in_end_ - in_pos_), last, out_);
      in_pos_ += step.consumed;
      if (step.status == decode::DecodeStatus::kDamaged) {
        reason_ = decoder_->Reason();
        return -1;
      }
      if (step.status == decode::DecodeStatus::kEnd) {
        ended_ = true;
        // LZMA alone has no container: only transfer padding may follow
        // the stream, else the file is not the stream it begins with.
        // (bzip2 leaves what follows its last stream, as bzip2 does.)
        bool io_error = false;
        if (kind_ == Kind::kLzma &&
            (!std::all_of(in_.begin() + in_pos_, in_.begin() + in_end_, IsPadding) ||
             !OnlyPaddingFrom(fd_, file_pos_, size_, &in_, &io_error))) {
          reason_ = io_error ? std::string("cannot be read: ") + strerror(errno)
                             : "has data after its end";
          if (step.produced == 0) return -1;
        }
        return static_cast<la_ssize_t>(step.produced);
      }
      if (step.produced > 0) return static_cast<la_ssize_t>(step.produced);
      // Nothing taken: the decoder wants more than the buffer holds.
      fill = true;
      if (step.consumed == 0 && (last || (in_pos_ == 0 && in_end_ == in_.size()))) {
        reason_ = "is truncated";
        return -1;
      }
    }
  }

  // Whether what is left of the file, in hand and unread, is padding.
  bool OnlyPaddingLeft() {
    for (uInt i = 0; i < z_.avail_in; ++i) {
      if (!IsPadding(z_.next_in[i])) return false;
    }
    bool io_error = false;
    if (OnlyPaddingFrom(fd_, file_pos_, size_, &in_, &io_error)) return true;
    if (io_error) reason_ = std::string("cannot be read: ") + strerror(errno);
    return false;
  }

  la_ssize_t Inflate() {
    if (!z_ready_) {
      if (inflateInit2(&z_, 16 + 15) != Z_OK) {
        reason_ = kTooMuchMemory;
        return -1;
      }
      z_ready_ = true;
    }
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    while (z_.avail_out == out_.size()) {
      if (z_.avail_in == 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(in_.size(), size_ - file_pos_));
        if (n == 0) {
          if (z_.total_in == 0 && z_.total_out == 0) {  // ended with a member
            ended_ = true;
            return 0;
          }
          reason_ = "is truncated";
          return -1;
        }
        if (!ReadFullAt(fd_, in_.data(), n, file_pos_)) {
          reason_ = std::string("cannot be read: ") + strerror(errno);
          return -1;
        }
        file_pos_ += n;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Another gzip member may follow.
        if (z_.avail_in == 0 && file_pos_ < size_) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(in_.size(), size_ - file_pos_));
          if (!ReadFullAt(fd_, in_.data(), n, file_pos_)) {
            reason_ = std::string("cannot be read: ") + strerror(errno);
            return -1;
          }
          file_pos_ += n;
          z_.next_in = in_.data();
          z_.avail_in = static_cast<uInt>(n);
        }
        if (z_.avail_in >= 2 && z_.next_in[0] == 0x1F && z_.next_in[1] == 0x8B) {
          inflateReset(&z_);
          z_.total_in = z_.total_out = 0;
          continue;
        }
        // After the last member only transfer padding may follow, as after
        // a ZIP: other bytes are a member gzip -t fails or a stream no
        // reader accounts for.
        if (!OnlyPaddingLeft()) {
          if (reason_.empty()) reason_ = "has data after its end";
          if (z_.avail_out == out_.size()) return -1;
          break;
        }
        ended_ = true;
        break;
      }
      if (rc == Z_MEM_ERROR) {
        reason_ = kTooMuchMemory;
        return -1;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        const char* msg = z_.msg ? z_.msg : "";
        reason_ = std::strstr(msg, "check") ? "fails CRC check" : "has damaged data";
        return -1;
      }
    }
    return static_cast<la_ssize_t>(out_.size() - z_.avail_out);
  }

  const Kind kind_;
  const int fd_;
  const uint64_t size_;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kBufferSize);
  std::vector<uint8_t> in_ = std::vector<uint8_t>(kBufferSize);
  size_t in_pos_ = 0;  // of in_, taken
  size_t in_end_ = 0;  // of in_, read
  uint64_t file_pos_ = 0;
  bool ended_ = false;
  std::string reason_;
  std::unique_ptr<decode::Decoder> decoder_;
  bool z_ready_ = false;
  z_stream z_{};
};

// What libarchive reads: the file from `base` on (a stub before a
// self-extractor's archive is left out of its view), or, for the tar
// inside a stream, the stream's content.
struct Source {
  int fd = -1;
  uint64_t base = 0;
  uint64_t size = 0;  // from base
  uint64_t pos = 0;
  bool io_error = false;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
  StreamContent* content = nullptr;
  // Of the content handed to libarchive: how much, and where the last
  // byte that is not zero ends.
  uint64_t delivered = 0;
  uint64_t nonzero_end = 0;
  // Every piece of content handed out so far, while that is all of it
  // and within kReplayLimit; replay_lost once it is not.
  std::vector<uint8_t> replay;
  bool replay_lost = false;

  void Track(const void* piece, size_t n) {
    const auto* p = static_cast<const uint8_t*>(piece);
    for (size_t i = n; i > 0; --i) {
      if (p[i - 1] != 0) {
        nonzero_end = delivered + i;
        break;
      }
    }
    delivered += n;
  }

  static la_ssize_t Read(struct archive*, void* data, const void** out) {
    auto* s = static_cast<Source*>(data);
    if (s->content) {
      la_ssize_t n = s->content->Next(out);
      if (n > 0) {
        s->Track(*out, static_cast<size_t>(n));
        if (!s->replay_lost && s->replay.size() + static_cast<size_t>(n) <= kReplayLimit) {
          const auto* p = static_cast<const uint8_t*>(*out);
          s->replay.insert(s->replay.end(), p, p + n);
        } else {
          s->replay_lost = true;
          std::vector<uint8_t>().swap(s->replay);
        }
      }
      return n;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(kBufferSize, s->size - s->pos));
    *out = s->buffer.data();
    if (n == 0) return 0;
    if (!ReadFullAt(s->fd, s->buffer.data(), n, s->base + s->pos)) {
      s->io_error = true;
      return -1;
    }
    s->pos += n;
    return static_cast<la_ssize_t>(n);
  }
  static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
    auto* s = static_cast<Source*>(data);
    if (s->content) return 0;  // libarchive then reads through
    uint64_t n = std::min<uint64_t>(request < 0 ? 0 : request, s->size - s->pos);
    s->pos += n;
    return static_cast<la_int64_t>(n);
  }
  static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* s = static_cast<Source*>(data);
    if (s->content) return ARCHIVE_FATAL;
    int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
    int64_t to = from + offset;
    if (to < 0 || static_cast<uint64_t>(to) > s->size) return ARCHIVE_FATAL;
    s->pos = static_cast<uint64_t>(to);
    return to;
  }
};

// One pass through the archive: libarchive goes forward only, so listing
// and reading are two passes, each with an archive object of its own. For
// a stream kind the pass reads the tar inside the stream's content.
class Pass {
 public:
  Pass(const Api* api, Kind kind, int fd, uint64_t base, uint64_t size) : api_(api), kind_(kind) {
    source_.fd = fd;
    source_.base = base;
    source_.size = size - base;
    if (IsStream(kind)) {
      content_ = std::make_unique<StreamContent>(kind, fd, size);
      source_.content = content_.get();
    }
  }
  ~Pass() {
    if (a_) api_->read_free(a_);
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // False with *reason set when the library cannot be set up for the kind
  // or the archive's start cannot be read: for a stream, when its content
  // is no tar (content_failed() tells whether the stream itself failed).
  bool Open(std::string* reason) {
    a_ = api_->read_new();
    if (!a_) {
      *reason = kTooMuchMemory;
      return false;
    }
    auto only = [&](int rc) { return rc == ARCHIVE_OK; };
    bool ok = true;
    switch (kind_) {
      case Kind::k7z:
        ok = only(api_->format_7zip(a_));
        break;
      case Kind::kCab:
        ok = only(api_->format_cab(a_));
        break;
      case Kind::kRar:
        ok = only(api_->format_rar(a_));
        break;
      case Kind::kRar5:
        ok = only(api_->format_rar5(a_));
        break;
      default:
        ok = only(api_->format_tar(a_));
        break;
    }
    if (!ok) {
      *reason = std::string("cannot be read: ") + kSoname + " lacks the " + FormatName(kind_) +
                " reader built in";
      return false;
    }
    api_->set_read_callback(a_, &Source::Read);
    api_->set_skip_callback(a_, &Source::Skip);
    api_->set_seek_callback(a_, &Source::Seek);
    api_->set_callback_data(a_, &source_);
    if (api_->open1(a_) != ARCHIVE_OK) {
      *reason = Reason();
      return false;
    }
    return true;
  }

  // The next entry, or null at the end (*reason empty) or on damage.
  struct archive_entry* Next(std::string* reason) {
    struct archive_entry* entry = nullptr;
    int rc = api_->next_header(a_, &entry);
    if (rc == ARCHIVE_EOF) return nullptr;
    if (rc < ARCHIVE_WARN) {
      *reason = Reason();
      return nullptr;
    }
    return entry;
  }

  // Reads the current entry's data: the count, 0 at its end, -1 on damage.
  la_ssize_t Data(void* buffer, size_t size, std::string* reason) {
    la_ssize_t n = api_->read_data(a_, buffer, size);
    if (n < 0) *reason = Reason();
    return n;
  }

  // After the last entry of a tar: whether nothing but zeros follows it to
  // the stream's end (for a stream), or transfer padding to the file's end
  // (for a tar file). *reason is set when the rest cannot be read.
  bool OnlyPaddingAfterTheEnd(std::string* reason) {
    const la_int64_t end = api_->filter_bytes(a_, 0);
    if (end < 0) {
      *reason = "has damaged data";
      return false;
    }
    if (content_) {
      const void* piece;
      la_ssize_t n;
      source_.replay_lost = true;  // read here, not kept
      std::vector<uint8_t>().swap(source_.replay);
      while ((n = content_->Next(&piece)) > 0) source_.Track(piece, static_cast<size_t>(n));
      if (n < 0) {
        *reason = content_->reason();
        return false;
      }
      return source_.nonzero_end <= static_cast<uint64_t>(end);
    }
    bool io_error = false;
    if (OnlyPaddingFrom(source_.fd, source_.base + static_cast<uint64_t>(end),
                        source_.base + source_.size, &source_.buffer, &io_error)) {
      return true;
    }
    if (io_error) *reason = std::string("cannot be read: ") + strerror(errno);
    return false;
  }

  // The stream's content as far as it was decoded, and the decoding to
  // go on from there; null when what was decoded was not all kept or
  // the decoding failed.
  std::unique_ptr<StreamContent> TakeContent(std::vector<uint8_t>* decoded) {
    if (!content_ || source_.replay_lost || content_failed()) return nullptr;
    *decoded = std::move(source_.replay);
    source_.content = nullptr;
    return std::move(content_);
  }

  // Whether the stream's own decoding failed, rather than the tar in it.
  bool content_failed() const { return content_ && !content_->reason().empty(); }
  const std::string& content_reason() const { return content_->reason(); }

 private:
  std::string Reason() {
    if (source_.io_error) return std::string("cannot be read: ") + strerror(errno);
    if (content_failed()) return content_->reason();
    return ReasonFor(api_, a_);
  }

  const Api* api_;
  Kind kind_;
  std::unique_ptr<StreamContent> content_;
  Source source_;
  struct archive* a_ = nullptr;
};

class LibarchiveReader final : public Reader {
 public:
  LibarchiveReader(const Api* api, Kind kind, int fd, uint64_t size, uint64_t base)
      : api_(api), kind_(kind), fd_(fd), size_(size), base_(base) {}

  std::string Format() const override { return FormatName(kind_); }
  const std::vector<Member>& Members() const override { return members_; }

  bool List(const RarScan* scan, Problem* problem) {
    if (IsStream(kind_)) return ListStream(problem);
    Pass pass(api_, kind_, fd_, base_, size_);
    std::string reason;
    if (!pass.Open(&reason)) return Refuse(problem, reason);
    if (!ListEntries(&pass, &members_, &reason)) return Refuse(problem, reason);
    // After a tar's end only transfer padding, as after a ZIP: other bytes
    // (a payload, a second tar) no reader here accounts for.
    if (kind_ == Kind::kTar && !pass.OnlyPaddingAfterTheEnd(&reason)) {
      return Refuse(problem, reason.empty() ? "has data after its end" : reason);
    }
    if (scan && scan->files.size() == members_.size()) {
      for (size_t i = 0; i < members_.size(); ++i) {
        const RarFile& f = scan->files[i];
        members_[i].method = f.method;
        members_[i].packed_size = f.packed_size;
        members_[i].crc = f.crc;
        members_[i].crc_bits = members_[i].directory ? 0 : f.crc_bits;
        if (f.directory) members_[i].packed_size = 0;
      }
    }
    return true;
  }

  // The listing of a streamed tar decoded the stream to its end, every
  // check of the stream made, and read each member's data whole, which
  // has no CRC of its own.
  bool Checked(size_t index) const override {
    return whole_stream_listed_ && index < members_.size() && members_[index].unreadable.empty() &&
           members_[index].size != kUnknownSize && members_[index].crc_bits == 0;
  }

  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    if (index >= members_.size() || index < next_) {
      *reason = "cannot be read out of order";
      return false;
    }
    if (!members_[index].unreadable.empty()) {
      *reason = members_[index].unreadable;
      return false;
    }
    if (raw_) {
      next_ = index + 1;
      return ReadContent(sink, reason);
    }
    if (!pass_) {
      pass_ = std::make_unique<Pass>(api_, kind_, fd_, base_, size_);
      if (!pass_->Open(reason)) return Broken(reason);
    }
    if (!broken_.empty()) {
      *reason = broken_;
      return false;
    }
    while (next_ <= index) {
      std::string why;
      if (pass_->Next(&why) == nullptr) {
        // The archive changed between the passes, or damage the listing
        // did not reach.
        *reason = why.empty() ? "has damaged data" : why;
        return Broken(reason);
      }
      ++next_;
    }
    const Member& m = members_[index];
    std::vector<uint8_t> buffer(kBufferSize);
    uint64_t total = 0;
    // Where the archive's own walk gave a CRC (RAR), it is checked here
    // too: libarchive's RAR reader did not check every member's.
    uLong crc = crc32(0, nullptr, 0);
    while (true) {
      la_ssize_t n = pass_->Data(buffer.data(), buffer.size(), reason);
      if (n < 0) return Broken(reason);
      if (n == 0) break;
      total += n;
      if (m.crc_bits == 32) crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
      if (m.size != kUnknownSize && total > m.size) {
        *reason = "has damaged data";
        return Broken(reason);
      }
      if (sink && !sink(std::span<const uint8_t>(buffer.data(), n), reason)) return false;
    }
    if (m.size != kUnknownSize && total != m.size && !m.directory) {
      *reason = "is truncated";
      return Broken(reason);
    }
    if (m.crc_bits == 32 && !m.directory && !m.link && static_cast<uint32_t>(crc) != m.crc) {
      *reason = "fails CRC check";
      return Broken(reason);
    }
    return true;
  }

 private:
  // Every entry of the pass, into *members: false with *reason set on
  // damage or when the listing passes its bound.
  bool ListEntries(Pass* pass, std::vector<Member>* members, std::string* reason) {
    uint64_t listing_bytes = 0;
    while (struct archive_entry* entry = pass->Next(reason)) {
      Member m = ToMember(entry);
      listing_bytes += sizeof(Member) + m.raw_name.size();
      if (listing_bytes > kMaxListingBytes) {
        *reason = kTooManyMembers;
        return false;
      }
      members->push_back(std::move(m));
    }
    return reason->empty();
  }

  // A stream's content is a tar's only when a tar of at least one member
  // accounts for all of it: after the tar's end only zeros up to the
  // stream's end. Anything else (a tar and a payload after it, zeros that
  // read as an empty tar, no tar at all) is the stream's one member, its
  // content whole, which the extraction identifies in turn, so nothing of
  // the content is left unread.
  bool ListStream(Problem* problem) {
    {
      Pass pass(api_, kind_, fd_, 0, size_);
      std::string reason;
      std::vector<Member> entries;
      if (pass.Open(&reason) && ListEntries(&pass, &entries, &reason) && !entries.empty() &&
          pass.OnlyPaddingAfterTheEnd(&reason)) {
        members_ = std::move(entries);
        whole_stream_listed_ = true;
        return true;
      }
      if (reason == kTooManyMembers) return Refuse(problem, reason);
      // Damage in the stream is the member's, found when it is read; what
      // no reading gets past is the archive's.
      if (pass.content_failed()) {
        const std::string& why = pass.content_reason();
        if (why == kTooMuchMemory || why.rfind("cannot be read", 0) == 0) {
          return Refuse(problem, why);
        }
      }
      content_ = pass.TakeContent(&decoded_);
    }
    Member m;
    m.raw_name = StreamName();
    m.method = StreamMethod(kind_);
    m.size = kUnknownSize;
    members_.push_back(std::move(m));
    raw_ = true;
    return true;
  }

  // The stream's one member: its content, decoded to its end.
  bool ReadContent(const Sink& sink, std::string* reason) {
    // On from where the look for a tar left the decoding, when it kept
    // all it decoded.
    std::unique_ptr<StreamContent> content = std::move(content_);
    std::vector<uint8_t> decoded = std::move(decoded_);
    if (content) {
      if (!decoded.empty() && sink && !sink(decoded, reason)) return false;
    } else {
      content = std::make_unique<StreamContent>(kind_, fd_, size_);
    }
    const void* piece = nullptr;
    la_ssize_t n;
    while ((n = content->Next(&piece)) > 0) {
      std::span<const uint8_t> data(static_cast<const uint8_t*>(piece), static_cast<size_t>(n));
      if (sink && !sink(data, reason)) return false;
    }
    if (n < 0) {
      *reason = content->reason();
      return false;
    }
    return true;
  }

  // A failure inside a solid or streamed archive ends every later member.
  bool Broken(std::string* reason) {
    broken_ = *reason;
    return false;
  }

  static bool Refuse(Problem* problem, const std::string& reason) {
    problem->fault = reason == "is truncated"                 ? Fault::kTruncated
                     : reason == "is encrypted"               ? Fault::kUnsupported
                     : reason == kTooMuchMemory               ? Fault::kUnsupported
                     : reason.rfind("cannot be read", 0) == 0 ? Fault::kUnsupported
                                                              : Fault::kDamaged;
    problem->reason = reason;
    return false;
  }

  Member ToMember(struct archive_entry* e) {
    Member m;
    const char* name = api_->pathname_utf8(e);
    if (!name) name = api_->pathname(e);
    m.raw_name = name ? name : "";
    mode_t type = api_->filetype(e);
    m.directory = type == AE_IFDIR;
    m.link = type == AE_IFLNK;
    m.size = api_->size_is_set(e) ? static_cast<uint64_t>(api_->size(e)) : kUnknownSize;
    if (m.directory) m.size = 0;
    if (api_->mtime_is_set(e)) UnixTimeToDos(api_->mtime(e), &m.dos_date, &m.dos_time);
    m.method = IsStream(kind_) ? StreamMethod(kind_) : kind_ == Kind::kTar ? "Stored" : "";
    if (kind_ == Kind::kTar && m.size != kUnknownSize) m.packed_size = m.size;
    if (kind_ == Kind::k7z) m.method = "7z";
    if (kind_ == Kind::kCab) m.method = "CAB";
    if (api_->is_encrypted(e) > 0) m.unreadable = "is encrypted";
    if (type != AE_IFDIR && type != AE_IFLNK && type != AE_IFREG && type != 0 &&
        m.unreadable.empty()) {
      // Devices and FIFOs in a tar carry no data to test or scan.
      m.directory = true;
      m.size = 0;
    }
    return m;
  }

  std::string StreamName() {
    if (kind_ == Kind::kGzip) {
      std::string stored = GzipStoredName();
      if (!stored.empty()) return stored;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd_);
    char target[PATH_MAX];
    ssize_t n = readlink(path, target, sizeof(target) - 1);
    std::string file_name = n > 0 ? std::string(target, n) : "";
    if (file_name.empty() || file_name[0] != '/') return "DATA";
    const std::string deleted = " (deleted)";
    if (file_name.size() > deleted.size() &&
        file_name.compare(file_name.size() - deleted.size(), deleted.size(), deleted) == 0) {
      file_name.resize(file_name.size() - deleted.size());
    }
    std::string member = StreamMemberName(file_name);
    return member.empty() ? "DATA" : member;
  }

  // The name in the first gzip header (FNAME), if it keeps one.
  std::string GzipStoredName() {
    std::vector<uint8_t> h(static_cast<size_t>(std::min<uint64_t>(size_, 64 * 1024)));
    if (h.size() < 10 || !ReadFullAt(fd_, h.data(), h.size(), 0) || (h[3] & 0x08) == 0) return "";
    size_t at = 10;
    if (h[3] & 0x04) {
      if (h.size() < 12) return "";
      at += 2 + (h[10] | (h[11] << 8));
    }
    if (at >= h.size()) return "";
    const void* nul = std::memchr(h.data() + at, 0, h.size() - at);
    if (!nul) return "";
    return std::string(reinterpret_cast<const char*>(h.data() + at),
                       static_cast<const uint8_t*>(nul) - (h.data() + at));
  }

  const Api* api_;
  Kind kind_;
  int fd_;
  uint64_t size_;
  uint64_t base_;
  bool raw_ = false;
  bool whole_stream_listed_ = false;
  // A stream read as its one member: the decoding the look for a tar
  // began, and what it decoded.
  std::unique_ptr<StreamContent> content_;
  std::vector<uint8_t> decoded_;
  std::vector<Member> members_;
  std::unique_ptr<Pass> pass_;
  size_t next_ = 0;
  std::string broken_;
};

std::unique_ptr<Reader> OpenKind(Kind kind, int fd, uint64_t size, uint64_t base,
                                 const RarScan* scan, Problem* problem) {
  const Api* api = Library();
  if (!api) {
    *problem = MissingLibrary(kSoname);
    return nullptr;
  }
  auto reader = std::make_unique<LibarchiveReader>(api, kind, fd, size, base);
  if (!reader->List(scan, problem)) return nullptr;
  return reader;
}

std::unique_ptr<Reader> OpenFound(Kind kind, std::optional<uint64_t> (*find)(Head, uint64_t),
                                  int fd, uint64_t size, Problem* problem) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kHeadBytes, size)));
  if (!ReadFullAt(fd, head.data(), head.size(), 0)) {
    *problem = {Fault::kIo, std::string("cannot be read: ") + strerror(errno)};
    return nullptr;
  }
  std::optional<uint64_t> start = find(head, size);
  if (!start) {
    *problem = {Fault::kNotArchive, std::string("is not a ") + FormatName(kind) + " archive"};
    return nullptr;
  }
  return OpenKind(kind, fd, size, *start, nullptr, problem);
}

}  // namespace

std::string StreamMemberName(const std::string& file_name) {
  size_t slash = file_name.find_last_of('/');
  std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

std::unique_ptr<Reader> Open7z(int fd, uint64_t size, Problem* problem) {
  uint8_t start[32];
  if (size >= sizeof start && ReadFullAt(fd, start, sizeof start, 0) &&
      std::memcmp(start, "7z\xBC\xAF\x27\x1C", 6) == 0) {
    uint64_t next_offset = 0, next_size = 0;
    for (int i = 7; i >= 0; --i) {
      next_offset = next_offset << 8 | start[12 + i];
      next_size = next_size << 8 | start[20 + i];
    }
    const uint64_t room = size - sizeof start;
    if (next_offset > room || next_size > room - next_offset) {
      *problem = {Fault::kTruncated,
                  "is truncated, or is one part of a split 7z archive, which cannot be read"};
      return nullptr;
    }
  }
  return OpenFound(Kind::k7z, &Find7z, fd, size, problem);
}
std::unique_ptr<Reader> OpenCab(int fd, uint64_t size, Problem* problem) {
  // At the start, "MSCF" is enough: libarchive says what else is wrong.
  uint8_t start[4] = {};
  if (size >= sizeof start && ReadFullAt(fd, start, sizeof start, 0) &&
      std::memcmp(start, "MSCF", 4) == 0) {
    return OpenKind(Kind::kCab, fd, size, 0, nullptr, problem);
  }
  return OpenFound(Kind::kCab, &FindCab, fd, size, problem);
}
std::unique_ptr<Reader> OpenTar(int fd, uint64_t size, Problem* problem) {
  return OpenKind(Kind::kTar, fd, size, 0, nullptr, problem);
}
std::unique_ptr<Reader> OpenGzip(int fd, uint64_t size, Problem* problem) {
  return OpenKind(Kind::kGzip, fd, size, 0, nullptr, problem);
}
std::unique_ptr<Reader> OpenBzip2(int fd, uint64_t size, Problem* problem) {
  return OpenKind(Kind::kBzip2, fd, size, 0, nullptr, problem);
}
std::unique_ptr<Reader> OpenXz(int fd, uint64_t size, Problem* problem) {
  return OpenKind(Kind::kXz, fd, size, 0, nullptr, problem);
}
std::unique_ptr<Reader> OpenZstd(int fd, uint64_t size, Problem* problem) {
  return OpenKind(Kind::kZstd, fd, size, 0, nullptr, problem);
}
std::unique_ptr<Reader> OpenLzma(int fd, uint64_t size, Problem* problem) {
  return OpenKind(Kind::kLzma, fd, size, 0, nullptr, problem);
}

std::unique_ptr<Reader> OpenRarWithLibarchive(int fd, uint64_t size, const RarScan& scan,
                                              Problem* problem) {
  return OpenKind(scan.rar5 ? Kind::kRar5 : Kind::kRar, fd, size, scan.start, &scan, problem);
}

}  // namespace tarnove::formats
