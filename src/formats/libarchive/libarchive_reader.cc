// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/libarchive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "formats/common/dos_time.h"
#include "formats/common/library.h"
#include "formats/common/signatures.h"
#include "util/file_io.h"

namespace tarnove::formats {
namespace {

constexpr const char kSoname[] = "libarchive.so.13";
constexpr const char kTooMuchMemory[] = "needs more memory than PKUNZIP allows";
// What a listing may hold: names and records of a tar of millions of
// members would otherwise take the reader past its memory bound.
constexpr uint64_t kMaxListingBytes = 8 << 20;
constexpr size_t kBufferSize = 64 * 1024;

struct Api {
  struct archive* (*read_new)();
  int (*read_free)(struct archive*);
  int (*format_7zip)(struct archive*);
  int (*format_cab)(struct archive*);
  int (*format_rar)(struct archive*);
  int (*format_rar5)(struct archive*);
  int (*format_tar)(struct archive*);
  int (*format_raw)(struct archive*);
  int (*filter_gzip)(struct archive*);
  int (*filter_bzip2)(struct archive*);
  int (*filter_xz)(struct archive*);
  int (*filter_zstd)(struct archive*);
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
              LoadSymbol(h, "archive_read_support_format_raw", &a.format_raw) &&
              LoadSymbol(h, "archive_read_support_filter_gzip", &a.filter_gzip) &&
              LoadSymbol(h, "archive_read_support_filter_bzip2", &a.filter_bzip2) &&
              LoadSymbol(h, "archive_read_support_filter_xz", &a.filter_xz) &&
              LoadSymbol(h, "archive_read_support_filter_zstd", &a.filter_zstd) &&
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

enum class Kind { k7z, kCab, kRar, kRar5, kTar, kGzip, kBzip2, kXz, kZstd };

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

// The file from `base` on, as libarchive reads it: a stub before a
// self-extractor's archive is left out of libarchive's view.
//
// A gzip stream is inflated here through zlib, not through libarchive's
// filter: that filter checks neither the CRC-32 nor the length in each
// gzip trailer, so a damaged member that still inflates would pass.
struct Source {
  int fd = -1;
  uint64_t base = 0;
  uint64_t size = 0;  // from base
  uint64_t pos = 0;
  bool io_error = false;
  std::string reason;  // why inflating stopped
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
  bool gzip = false;
  bool z_ready = false;
  z_stream z{};
  std::vector<uint8_t> in;

  ~Source() {
    if (z_ready) inflateEnd(&z);
  }

  static bool IsPadding(uint8_t c) { return c == 0 || c == 0x1A || c == '\r' || c == '\n'; }

  // Whether what is left of the input, in hand and in the file, is
  // padding (NUL, Ctrl-Z, CR, LF).
  static bool OnlyPadding(Source* s) {
    for (uInt i = 0; i < s->z.avail_in; ++i) {
      if (!IsPadding(s->z.next_in[i])) return false;
    }
    while (s->pos < s->size) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kBufferSize, s->size - s->pos));
      if (!ReadFullAt(s->fd, s->in.data(), n, s->base + s->pos)) return false;
      for (size_t i = 0; i < n; ++i) {
        if (!IsPadding(s->in[i])) return false;
      }
      s->pos += n;
    }
    return true;
  }

  static la_ssize_t Inflate(Source* s, const void** out) {
    if (!s->z_ready) {
      if (inflateInit2(&s->z, 16 + 15) != Z_OK) {
        s->reason = kTooMuchMemory;
        return -1;
      }
      s->z_ready = true;
      s->in.resize(kBufferSize);
    }
    *out = s->buffer.data();
    s->z.next_out = s->buffer.data();
    s->z.avail_out = static_cast<uInt>(s->buffer.size());
    while (s->z.avail_out == s->buffer.size()) {
      if (s->z.avail_in == 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kBufferSize, s->size - s->pos));
        if (n == 0) {
          if (s->z.total_in == 0 && s->z.total_out == 0) return 0;  // ended with a member
          s->reason = "is truncated";
          return -1;
        }
        if (!ReadFullAt(s->fd, s->in.data(), n, s->base + s->pos)) {
          s->io_error = true;
          return -1;
        }
        s->pos += n;
        s->z.next_in = s->in.data();
        s->z.avail_in = static_cast<uInt>(n);
      }
      int rc = inflate(&s->z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Another gzip member may follow; anything else after the last
        // member is left alone, as gzip itself leaves it.
        if (s->z.avail_in == 0 && s->pos < s->size) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(kBufferSize, s->size - s->pos));
          if (!ReadFullAt(s->fd, s->in.data(), n, s->base + s->pos)) {
            s->io_error = true;
            return -1;
          }
          s->pos += n;
          s->z.next_in = s->in.data();
          s->z.avail_in = static_cast<uInt>(n);
        }
        if (s->z.avail_in >= 2 && s->z.next_in[0] == 0x1F && s->z.next_in[1] == 0x8B) {
          inflateReset(&s->z);
          s->z.total_in = s->z.total_out = 0;
          continue;
        }
        // After the last member only transfer padding may follow, as after
        // a ZIP: other bytes are a member gzip -t fails or a stream no
        // reader accounts for.
        if (!OnlyPadding(s)) {
          s->reason = "has data after its end";
          return -1;
        }
        s->pos = s->size;
        s->z.avail_in = 0;
        s->z.total_in = s->z.total_out = 0;
        break;
      }
      if (rc == Z_MEM_ERROR) {
        s->reason = kTooMuchMemory;
        return -1;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        const char* msg = s->z.msg ? s->z.msg : "";
        s->reason = std::strstr(msg, "check") ? "fails CRC check" : "has damaged data";
        return -1;
      }
    }
    return static_cast<la_ssize_t>(s->buffer.size() - s->z.avail_out);
  }

  static la_ssize_t Read(struct archive*, void* data, const void** out) {
    auto* s = static_cast<Source*>(data);
    if (s->gzip) return Inflate(s, out);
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
    if (s->gzip) return 0;  // libarchive then reads through
    uint64_t n = std::min<uint64_t>(request < 0 ? 0 : request, s->size - s->pos);
    s->pos += n;
    return static_cast<la_int64_t>(n);
  }
  static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* s = static_cast<Source*>(data);
    if (s->gzip) return ARCHIVE_FATAL;
    int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
    int64_t to = from + offset;
    if (to < 0 || static_cast<uint64_t>(to) > s->size) return ARCHIVE_FATAL;
    s->pos = static_cast<uint64_t>(to);
    return to;
  }
};

// One pass through the archive: libarchive goes forward only, so listing
// and reading are two passes, each with an archive object of its own.
class Pass {
 public:
  Pass(const Api* api, Kind kind, int fd, uint64_t base, uint64_t size) : api_(api), kind_(kind) {
    source_.fd = fd;
    source_.base = base;
    source_.size = size - base;
  }
  ~Pass() {
    if (a_) api_->read_free(a_);
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // False with *reason set when the library cannot be set up for the kind
  // or the archive's start cannot be read.
  bool Open(std::string* reason) {
    a_ = api_->read_new();
    if (!a_) {
      *reason = kTooMuchMemory;
      return false;
    }
    // ARCHIVE_WARN from a filter means libarchive would run an outside
    // program (gzip -d, ...) for it: never for an upload.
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
      case Kind::kTar:
        ok = only(api_->format_tar(a_));
        break;
      case Kind::kGzip:
        source_.gzip = true;
        break;
      case Kind::kBzip2:
        ok = only(api_->filter_bzip2(a_));
        break;
      case Kind::kXz:
        ok = only(api_->filter_xz(a_));
        break;
      case Kind::kZstd:
        ok = only(api_->filter_zstd(a_));
        break;
    }
    if (ok && IsStream(kind_)) ok = only(api_->format_tar(a_)) && only(api_->format_raw(a_));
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

  bool raw() const { return api_->format(a_) == ARCHIVE_FORMAT_RAW; }

 private:
  std::string Reason() {
    if (source_.io_error) return std::string("cannot be read: ") + strerror(errno);
    if (!source_.reason.empty()) return source_.reason;
    return ReasonFor(api_, a_);
  }

  const Api* api_;
  Kind kind_;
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
    Pass pass(api_, kind_, fd_, base_, size_);
    std::string reason;
    if (!pass.Open(&reason)) return Refuse(problem, reason);
    uint64_t listing_bytes = 0;
    while (struct archive_entry* entry = pass.Next(&reason)) {
      Member m = ToMember(entry);
      listing_bytes += sizeof(Member) + m.raw_name.size();
      if (listing_bytes > kMaxListingBytes) {
        return Refuse(problem, "has more members than PKUNZIP allows");
      }
      members_.push_back(std::move(m));
      // A bare stream holds one member; going on would decode all of it.
      if (IsStream(kind_) && pass.raw()) {
        raw_ = true;
        members_.back().raw_name = StreamName(entry);
        break;
      }
    }
    if (!reason.empty()) return Refuse(problem, reason);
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

  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    if (index >= members_.size() || index < next_) {
      *reason = "cannot be read out of order";
      return false;
    }
    if (!members_[index].unreadable.empty()) {
      *reason = members_[index].unreadable;
      return false;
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

  std::string StreamName(struct archive_entry* e) {
    const char* name = api_->pathname(e);
    // libarchive names a raw stream "data" when the header names nothing.
    if (name && std::strcmp(name, "data") != 0 && *name) return name;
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
  std::vector<Member> members_;
  std::unique_ptr<Pass> pass_;
  size_t next_ = 0;
  std::string broken_;
};

// The memory a stream's first frame declares, where its header tells: a
// Zstandard frame's window, the dictionary of an xz stream's first block.
uint64_t DeclaredStreamMemory(Kind kind, std::span<const uint8_t> h) {
  if (kind == Kind::kZstd && h.size() >= 6) {
    uint8_t descriptor = h[4];
    if ((descriptor & 0x20) == 0) {
      uint8_t wd = h[5];
      uint64_t base = uint64_t{1} << (10 + (wd >> 3));
      return base + (base / 8) * (wd & 7);
    }
    static const size_t kDictBytes[] = {0, 1, 2, 4};
    static const size_t kSizeBytes[] = {1, 2, 4, 8};
    size_t at = 5 + kDictBytes[descriptor & 3];
    size_t n = kSizeBytes[descriptor >> 6];
    if (h.size() < at + n) return 0;
    uint64_t content = 0;
    for (size_t i = 0; i < n; ++i) content |= uint64_t{h[at + i]} << (8 * i);
    return n == 2 ? content + 256 : content;
  }
  if (kind == Kind::kXz && h.size() >= 14 && h[12] != 0) {
    size_t end = std::min<size_t>(h.size(), 12 + (size_t{h[12]} + 1) * 4);
    size_t at = 13;
    if (at >= end) return 0;
    uint8_t flags = h[at++];
    auto vli = [&](uint64_t* v) {
      *v = 0;
      for (int shift = 0; shift < 63 && at < end; shift += 7) {
        uint8_t b = h[at++];
        *v |= uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) return true;
      }
      return false;
    };
    uint64_t ignored = 0;
    if ((flags & 0x40) && !vli(&ignored)) return 0;
    if ((flags & 0x80) && !vli(&ignored)) return 0;
    uint64_t most = 0;
    for (int f = 0; f <= (flags & 3); ++f) {
      uint64_t id = 0, props = 0;
      if (!vli(&id) || !vli(&props) || at + props > end) return most;
      if (id == 0x21 && props == 1) {  // LZMA2
        uint8_t d = h[at] & 0x3F;
        uint64_t dict = d >= 40 ? 0xFFFFFFFF : (uint64_t{2} | (d & 1)) << (d / 2 + 11);
        most = std::max(most, dict);
      }
      at += props;
    }
    return most;
  }
  return 0;
}

std::unique_ptr<Reader> OpenKind(Kind kind, int fd, uint64_t size, uint64_t base,
                                 const RarScan* scan, Problem* problem) {
  const Api* api = Library();
  if (!api) {
    *problem = MissingLibrary(kSoname);
    return nullptr;
  }
  if (IsStream(kind)) {
    uint8_t head[64] = {};
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(head), size));
    if (!ReadFullAt(fd, head, n, 0)) {
      *problem = {Fault::kIo, std::string("cannot be read: ") + strerror(errno)};
      return nullptr;
    }
    if (DeclaredStreamMemory(kind, std::span<const uint8_t>(head, n)) > kReaderMemoryLimit) {
      *problem = {Fault::kUnsupported, kTooMuchMemory};
      return nullptr;
    }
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
  return OpenKind(Kind::kCab, fd, size, 0, nullptr, problem);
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

std::unique_ptr<Reader> OpenRarWithLibarchive(int fd, uint64_t size, const RarScan& scan,
                                              Problem* problem) {
  return OpenKind(scan.rar5 ? Kind::kRar5 : Kind::kRar, fd, size, scan.start, &scan, problem);
}

}  // namespace tarnove::formats
