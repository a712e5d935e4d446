// SPDX-License-Identifier: GPL-2.0-or-later
// libmspack reads and writes through an mspack_system of the caller's: here
// its "files" are the archive's descriptor (read with pread, each opening
// with a position of its own) and the sink of the member being read, and
// its allocations are counted against the reader's bound.
#include "formats/mspack/cab_reader.h"

#include <mspack.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formats/common/library.h"
#include "formats/common/signatures.h"
#include "util/file_io.h"

namespace tarnove::formats {
namespace {

constexpr const char kSoname[] = "libmspack.so.0";
constexpr const char kInputName[] = "in";
constexpr const char kOutputName[] = "out";
constexpr size_t kMaxMembers = 65535;  // a cabinet counts its files in 16 bits

struct Api {
  mscab_decompressor* (*create)(mspack_system*);
  void (*destroy)(mscab_decompressor*);
};

const Api* Library() {
  static const Api* api = []() -> const Api* {
    void* h = OpenSharedLibrary(kSoname);
    if (!h) return nullptr;
    static Api a;
    bool ok = LoadSymbol(h, "mspack_create_cab_decompressor", &a.create) &&
              LoadSymbol(h, "mspack_destroy_cab_decompressor", &a.destroy);
    return ok ? &a : nullptr;
  }();
  return api;
}

struct System;

// An open "file" of libmspack's: the archive, at a position of its own, or
// the member being read.
struct File {
  mspack_file base;  // first, so that libmspack's pointer is ours
  System* system = nullptr;
  bool output = false;
  uint64_t pos = 0;
};
File* Of(mspack_file* f) { return reinterpret_cast<File*>(f); }

// The system one reader gives libmspack: its input, the member's sink, and
// the memory it may take.
struct System {
  mspack_system base;  // first, as above
  int fd = -1;
  uint64_t start = 0;  // of the cabinet in the file: past a self-extractor's stub
  uint64_t size = 0;   // from start
  const Sink* sink = nullptr;
  std::string* sink_reason = nullptr;
  bool sink_stopped = false;
  bool io_error = false;
  uint64_t allocated = 0;
  bool over_memory = false;
};
// libmspack hands its decoders a copy of the system it was given, so the
// `self` its calls pass is not always ours: the reader names its system
// here around every call into the library (one thread, one reader's call
// at a time).
thread_local System* g_system = nullptr;

class Calling {
 public:
  explicit Calling(System* system) : saved_(g_system) { g_system = system; }
  ~Calling() { g_system = saved_; }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;

 private:
  System* saved_;
};

mspack_file* SysOpen(mspack_system*, const char* name, int mode) {
  const bool output = mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(name, kOutputName) == 0;
  const bool input = mode == MSPACK_SYS_OPEN_READ && std::strcmp(name, kInputName) == 0;
  if (!output && !input) return nullptr;  // no other file is ever opened
  auto* file = new (std::nothrow) File{};
  if (!file) return nullptr;
  file->output = output;
  file->system = g_system;
  return &file->base;
}

void SysClose(mspack_file* f) { delete Of(f); }

// libmspack closes a folder's input at a block split across cabinets
// and, in a single cabinet, fails without opening another; the next
// member of that folder then reads from no file at all.
int SysRead(mspack_file* f, void* buffer, int bytes) {
  if (!f) return -1;
  File* o = Of(f);
  System* s = o->system;
  if (o->output || bytes < 0) return -1;
  uint64_t n =
      std::min<uint64_t>(static_cast<uint64_t>(bytes), o->pos < s->size ? s->size - o->pos : 0);
  if (n > 0 && !ReadFullAt(s->fd, buffer, static_cast<size_t>(n), s->start + o->pos)) {
    s->io_error = true;
    return -1;
  }
  o->pos += n;
  return static_cast<int>(n);
}

int SysWrite(mspack_file* f, void* buffer, int bytes) {
  if (!f) return -1;
  File* o = Of(f);
  System* s = o->system;
  if (!o->output || bytes < 0) return -1;
  if (s->sink && *s->sink && bytes > 0) {
    std::span<const uint8_t> piece(static_cast<const uint8_t*>(buffer), static_cast<size_t>(bytes));
    if (!(*s->sink)(piece, s->sink_reason)) {
      s->sink_stopped = true;
      return -1;
    }
  }
  o->pos += static_cast<uint64_t>(bytes);
  return bytes;
}

int SysSeek(mspack_file* f, off_t offset, int mode) {
  if (!f) return -1;
  File* o = Of(f);
  if (o->output) return -1;
  int64_t from = mode == MSPACK_SYS_SEEK_START ? 0
                 : mode == MSPACK_SYS_SEEK_CUR ? static_cast<int64_t>(o->pos)
                                               : static_cast<int64_t>(o->system->size);
  int64_t to = from + offset;
  if (to < 0 || static_cast<uint64_t>(to) > o->system->size) return -1;
  o->pos = static_cast<uint64_t>(to);
  return 0;
}

off_t SysTell(mspack_file* f) { return f ? static_cast<off_t>(Of(f)->pos) : -1; }

void SysMessage(mspack_file*, const char*, ...) {}  // its warnings are not the report's

// Each block carries its size and its system in front, so that what is
// freed is counted back.
void* SysAlloc(mspack_system*, size_t bytes) {
  System* s = g_system;
  if (bytes > kReaderMemoryLimit || s->allocated + bytes > kReaderMemoryLimit) {
    s->over_memory = true;
    return nullptr;
  }
  auto* block = static_cast<uint64_t*>(std::malloc(bytes + sizeof(uint64_t) * 2));
  if (!block) return nullptr;
  block[0] = bytes;
  block[1] = reinterpret_cast<uintptr_t>(s);
  s->allocated += bytes;
  return block + 2;
}

void SysFree(void* p) {
  if (!p) return;
  uint64_t* block = static_cast<uint64_t*>(p) - 2;
  reinterpret_cast<System*>(static_cast<uintptr_t>(block[1]))->allocated -= block[0];
  std::free(block);
}

void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

const char* MethodName(int comp_type) {
  switch (comp_type & 0x0F) {
    case 0:
      return "Stored";
    case 1:
      return "MSZIP";
    case 2:
      return "Quantum";
    case 3:
      return "LZX";
  }
  return "Unknown";
}

class CabReader final : public Reader {
 public:
  // The cabinet `start` bytes into the file, as libmspack sees it: the
  // file from there on.
  CabReader(const Api* api, int fd, uint64_t start, uint64_t size) : api_(api) {
    system_.base = {&SysOpen,    &SysClose, &SysRead, &SysWrite, &SysSeek, &SysTell,
                    &SysMessage, &SysAlloc, &SysFree, &SysCopy,  nullptr};
    system_.fd = fd;
    system_.start = start;
    system_.size = size - start;
  }
  ~CabReader() override {
    Calling calling(&system_);
    if (cabd_) {
      if (cab_) cabd_->close(cabd_, cab_);
      api_->destroy(cabd_);
    }
  }
  CabReader(const CabReader&) = delete;
  CabReader& operator=(const CabReader&) = delete;

  std::string Format() const override { return "CAB"; }
  const std::vector<Member>& Members() const override { return members_; }

  bool Open(Problem* problem) {
    Calling calling(&system_);
    cabd_ = api_->create(&system_.base);
    if (!cabd_) {
      *problem = {Fault::kUnsupported, kTooMuchMemory};
      return false;
    }
    cab_ = cabd_->open(cabd_, kInputName);
    if (!cab_) {
      *problem = Refusal(cabd_->last_error(cabd_));
      return false;
    }
    if (cab_->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)) {
      *problem = {Fault::kUnsupported, "is a multi-volume CAB part, which cannot be read"};
      return false;
    }
    for (mscabd_file* f = cab_->files; f; f = f->next) {
      if (members_.size() == kMaxMembers) {
        *problem = {Fault::kDamaged, "has damaged data"};
        return false;
      }
      Member m;
      m.raw_name = f->filename ? f->filename : "";
      m.method = f->folder ? MethodName(f->folder->comp_type) : "Stored";
      m.size = f->length;
      if (f->date_y >= 1980 && f->date_y <= 2107) {
        m.dos_date = static_cast<uint16_t>(((f->date_y - 1980) << 9) | ((f->date_m & 0x0F) << 5) |
                                           (f->date_d & 0x1F));
        m.dos_time = static_cast<uint16_t>(((f->time_h & 0x1F) << 11) | ((f->time_m & 0x3F) << 5) |
                                           ((f->time_s & 0x3F) / 2));
      }
      if (f->folder && (f->folder->comp_type & 0x0F) > 3) {
        m.unreadable = "is packed with a method that cannot be read";
      }
      members_.push_back(std::move(m));
      files_.push_back(f);
    }
    return true;
  }

  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    if (index >= members_.size() || index < next_) {
      *reason = "cannot be read out of order";
      return false;
    }
    next_ = index + 1;
    if (!members_[index].unreadable.empty()) {
      *reason = members_[index].unreadable;
      return false;
    }
    system_.sink_reason = reason;
    system_.sink_stopped = false;
    uint64_t written = 0;
    // The bytes are counted on the way to the sink, so a member that
    // yields other than its length is told apart from one cut short.
    Sink counting = [&](std::span<const uint8_t> piece, std::string* why) {
      written += piece.size();
      return !sink || sink(piece, why);
    };
    system_.sink = &counting;
    Calling calling(&system_);
    int error = cabd_->extract(cabd_, files_[index], kOutputName);
    system_.sink = nullptr;
    if (system_.sink_stopped) return false;
    if (error != MSPACK_ERR_OK) {
      *reason = Refusal(error).reason;
      return false;
    }
    if (written != members_[index].size) {
      *reason = "is truncated";
      return false;
    }
    return true;
  }

 private:
  Problem Refusal(int error) const {
    if (system_.over_memory || error == MSPACK_ERR_NOMEMORY) {
      return {Fault::kUnsupported, kTooMuchMemory};
    }
    if (system_.io_error) return {Fault::kIo, std::string("cannot be read: ") + strerror(errno)};
    switch (error) {
      case MSPACK_ERR_SIGNATURE:
        return {Fault::kNotArchive, "is not a CAB archive"};
      case MSPACK_ERR_CHECKSUM:
        return {Fault::kDamaged, "fails CRC check"};
      case MSPACK_ERR_READ:
      case MSPACK_ERR_SEEK:
        return {Fault::kTruncated, "is truncated"};
      default:
        return {Fault::kDamaged, "has damaged data"};
    }
  }

  const Api* api_;
  System system_;
  mscab_decompressor* cabd_ = nullptr;
  mscabd_cabinet* cab_ = nullptr;
  std::vector<Member> members_;
  std::vector<mscabd_file*> files_;
  size_t next_ = 0;
};

}  // namespace

bool HaveMspack() { return Library() != nullptr; }

std::unique_ptr<Reader> OpenCabWithMspack(int fd, uint64_t size, Problem* problem) {
  const Api* api = Library();
  if (!api) {
    *problem = MissingLibrary(kSoname);
    return nullptr;
  }
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kHeadBytes, size)));
  if (!ReadFullAt(fd, head.data(), head.size(), 0)) {
    *problem = {Fault::kIo, std::string("cannot be read: ") + strerror(errno)};
    return nullptr;
  }
  // At the start, "MSCF" is enough: libmspack says what else is wrong
  // (a cut cabinet is truncated, not no cabinet).
  std::optional<uint64_t> start = FindCab(head, size);
  if (!start && head.size() >= 4 && std::memcmp(head.data(), "MSCF", 4) == 0) start = 0;
  if (!start) {
    *problem = {Fault::kNotArchive, "is not a CAB archive"};
    return nullptr;
  }
  auto reader = std::make_unique<CabReader>(api, fd, *start, size);
  if (!reader->Open(problem)) return nullptr;
  return reader;
}

}  // namespace tarnove::formats
