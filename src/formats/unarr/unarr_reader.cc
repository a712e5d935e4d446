// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/unarr/unarr_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unarr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "formats/common/library.h"
#include "util/fd.h"

namespace tarnove::formats {
namespace {

// Reads RAR archives by handing a memory mapping of the file to a libunarr loaded at run time.
// Opening makes two passes over the archive: the first parses every entry to build the member
// list, joining libunarr's names and sizes with the CRCs, methods and times of the earlier walk,
// and the second is left at the start for reading. Reads then move forward only, since one parse
// position is shared by all of them. Data goes to the sink in chunks while a running CRC is kept,
// and the first damage found stops all later reads.
constexpr const char kSoname[] = "libunarr.so.1";
constexpr size_t kChunk = 64 * 1024;

// The functions are looked up by name at run time, so these signatures must be kept matching
// unarr.h by hand.
struct Api {
  ar_stream* (*open_memory)(const void*, size_t);
  void (*close)(ar_stream*);
  ar_archive* (*open_rar)(ar_stream*);
  void (*close_archive)(ar_archive*);
  bool (*parse_entry)(ar_archive*);
  bool (*at_eof)(ar_archive*);
  const char* (*entry_name)(ar_archive*);
  size_t (*entry_size)(ar_archive*);
  bool (*uncompress)(ar_archive*, void*, size_t);
};

const Api* Library() {
  // The static runs the lookup once per process, and a failure is remembered too: later calls
  // return null without trying again.
  static const Api* api = []() -> const Api* {
    void* h = OpenSharedLibrary(kSoname);
    if (!h) return nullptr;
    static Api a;
    // One missing symbol makes the whole table unavailable, so callers never meet a null function
    // pointer.
    bool ok =
        LoadSymbol(h, "ar_open_memory", &a.open_memory) && LoadSymbol(h, "ar_close", &a.close) &&
        LoadSymbol(h, "ar_open_rar_archive", &a.open_rar) &&
        LoadSymbol(h, "ar_close_archive", &a.close_archive) &&
        LoadSymbol(h, "ar_parse_entry", &a.parse_entry) && LoadSymbol(h, "ar_at_eof", &a.at_eof) &&
        LoadSymbol(h, "ar_entry_get_name", &a.entry_name) &&
        LoadSymbol(h, "ar_entry_get_size", &a.entry_size) &&
        LoadSymbol(h, "ar_entry_uncompress", &a.uncompress);
    return ok ? &a : nullptr;
  }();
  return api;
}

// libunarr reads a file by name or from memory only; the archive is mapped
// (pages, not the reader's own memory) so the descriptor is all it needs.
class Mapping {
 public:
  ~Mapping() {
    if (data_ != MAP_FAILED && size_ > 0) munmap(data_, size_);
  }
  bool Map(int fd, uint64_t size) {
    size_ = size;
    // mmap refuses a length of zero; data_ stays MAP_FAILED, so the destructor unmaps nothing.
    if (size == 0) return false;
    data_ = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    return data_ != MAP_FAILED;
  }
  const uint8_t* data() const { return static_cast<const uint8_t*>(data_); }

 private:
  void* data_ = MAP_FAILED;
  uint64_t size_ = 0;
};

// Debian's libunarr logs to standard error as it reads ("- rar.c:65:
// Skipping directory entry ..."), where the command's messages go (and,
// for tarnove-test, its verdicts): standard error is /dev/null while the
// library works. The reader's own messages come after.
class QuietStandardError {
 public:
  QuietStandardError() {
    UniqueFd null = OpenFile("/dev/null", O_WRONLY);
    // The copy is numbered 3 or higher to keep it off the standard descriptors, and is closed on
    // exec so child processes don't inherit it. Without a copy, standard error is left alone, as
    // it could not be restored.
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (null.valid() && saved_ >= 0) ::dup2(null.get(), STDERR_FILENO);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

class UnarrReader final : public Reader {
 public:
  UnarrReader(const Api* api, const RarScan& scan, uint64_t size)
      : api_(api), scan_(scan), size_(size) {}
  // The archive reads through the stream and the stream through the mapping, so they are released
  // in that order; mapping_ goes last, as members are destroyed after this body.
  ~UnarrReader() override {
    if (archive_) api_->close_archive(archive_);
    if (stream_) api_->close(stream_);
  }
  UnarrReader(const UnarrReader&) = delete;
  UnarrReader& operator=(const UnarrReader&) = delete;

  std::string Format() const override { return "RAR"; }
  const std::vector<Member>& Members() const override { return members_; }

  bool Open(int fd, uint64_t size, Problem* problem) {
    QuietStandardError quiet;
    if (!mapping_.Map(fd, size)) {
      *problem = {Fault::kIo, std::string("cannot be read: ") + strerror(errno)};
      return false;
    }
    // Directories hold no data and libunarr passes over them: the files
    // of the walk and libunarr's entries pair up in order.
    for (const RarFile& f : scan_.files) {
      if (!f.directory) files_.push_back(&f);
    }
    if (!Reopen()) return Damaged(problem);
    // For a walk of "a/", "a/x" and "b", files_ holds "a/x" and "b", which take libunarr's first
    // and second entries.
    for (size_t i = 0; i < files_.size(); ++i) {
      if (!api_->parse_entry(archive_)) return Damaged(problem);
      const char* name = api_->entry_name(archive_);
      Member m;
      m.raw_name = name ? name : "";
      m.size = api_->entry_size(archive_);
      m.method = files_[i]->method;
      m.packed_size = files_[i]->packed_size;
      m.crc = files_[i]->crc;
      m.crc_bits = 32;
      m.dos_date = files_[i]->dos_date;
      m.dos_time = files_[i]->dos_time;
      // An encrypted member is still listed; only reading it fails.
      if (files_[i]->encrypted) m.unreadable = "is encrypted";
      members_.push_back(std::move(m));
    }
    if (api_->parse_entry(archive_) || !api_->at_eof(archive_)) {
      // An entry the walk did not see, or damage past the last one.
      if (!api_->at_eof(archive_)) return Damaged(problem);
    }
    // The reading pass starts from the first entry again.
    if (!Reopen()) return Damaged(problem);
    return true;
  }

  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    QuietStandardError quiet;
    // next_ is one past the last entry parsed. After Read(2) it is 3, so asking for 2 or 1 again
    // is refused, while 5 parses past 3 and 4.
    if (index >= members_.size() || index < next_) {
      *reason = "cannot be read out of order";
      return false;
    }
    if (!broken_.empty()) {
      *reason = broken_;
      return false;
    }
    while (next_ <= index) {
      if (!api_->parse_entry(archive_)) return Broken("has damaged data", reason);
      ++next_;
    }
    const Member& m = members_[index];
    // This doesn't set broken_, so members after an encrypted one can still be read.
    if (!m.unreadable.empty()) {
      *reason = m.unreadable;
      return false;
    }
    std::vector<uint8_t> buffer(kChunk);
    uint32_t crc = 0;
    uint64_t left = m.size;
    // A member of 150000 bytes comes as 65536, 65536 and 18928. An empty one skips the loop,
    // leaving the CRC at 0.
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      if (!api_->uncompress(archive_, buffer.data(), n)) {
        // The last piece fails on a CRC mismatch with its bytes in place;
        // anything else is damage.
        uint32_t whole = static_cast<uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(n)));
        bool crc_only = n == left && whole != m.crc;
        return Broken(crc_only ? "fails CRC check" : "has damaged data", reason);
      }
      crc = static_cast<uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(n)));
      left -= n;
      // The sink gets bytes before the whole member's CRC is known, so it must be ready to discard
      // them if Read fails. With an empty sink the member is only checked.
      if (sink && !sink(std::span<const uint8_t>(buffer.data(), n), reason)) return false;
    }
    if (crc != m.crc) return Broken("fails CRC check", reason);
    return true;
  }

 private:
  // Rewinds by building a new stream and archive, starting at the offset the walk found, which
  // must not exceed the file's size. Pointers are null after a failure, so the destructor closes
  // nothing twice.
  bool Reopen() {
    if (archive_) api_->close_archive(archive_);
    if (stream_) api_->close(stream_);
    archive_ = nullptr;
    stream_ =
        api_->open_memory(mapping_.data() + scan_.start, static_cast<size_t>(size_ - scan_.start));
    if (!stream_) return false;
    archive_ = api_->open_rar(stream_);
    return archive_ != nullptr;
  }
  static bool Damaged(Problem* problem) {
    *problem = {Fault::kDamaged, "has damaged data"};
    return false;
  }
  // Records the reason so that every later in-order Read fails with it instead of continuing from
  // a damaged position.
  bool Broken(const char* why, std::string* reason) {
    broken_ = why;
    *reason = why;
    return false;
  }

  const Api* api_;
  RarScan scan_;
  // These point into scan_, the reader's own copy, which must not change once they are taken.
  std::vector<const RarFile*> files_;
  Mapping mapping_;
  uint64_t size_ = 0;
  ar_stream* stream_ = nullptr;
  ar_archive* archive_ = nullptr;
  std::vector<Member> members_;
  size_t next_ = 0;
  std::string broken_;
};

}  // namespace

// The descriptor is needed only during this call, as the mapping outlives it, and `scan` is
// copied.
std::unique_ptr<Reader> OpenRarWithUnarr(int fd, uint64_t size, const RarScan& scan,
                                         Problem* problem) {
  const Api* api = Library();
  if (!api) {
    *problem = MissingLibrary(kSoname);
    return nullptr;
  }
  auto reader = std::make_unique<UnarrReader>(api, scan, size);
  if (!reader->Open(fd, size, problem)) return nullptr;
  return reader;
}

}  // namespace tarnove::formats
