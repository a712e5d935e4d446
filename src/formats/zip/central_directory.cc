#include "formats/zip/central_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint64_t kMaxComment = 0xffff;
// Bytes after the end record's comment that are searched past.
constexpr uint64_t kMaxTrailing = 0x10000;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

bool Fail(ArchiveProblem* problem, ArchiveFault fault, std::string reason) {
  problem->fault = fault;
  problem->reason = std::move(reason);
  return false;
}

bool ReadFailed(ArchiveProblem* problem) {
  if (errno == 0) return Fail(problem, ArchiveFault::kTruncated, "is truncated");
  return Fail(problem, ArchiveFault::kIo, "cannot be read: " + ErrnoText(errno));
}

bool StartsWithLocalHeader(int fd, uint64_t size) {
  unsigned char head[4];
  return size >= 4 && ReadFullAt(fd, head, 4, 0) && Get32(head) == kLocalSignature;
}

// Reads the central directory front to back through a window, so memory
// stays bounded by the largest single entry, not by the directory.
class SequentialReader {
 public:
  SequentialReader(int fd, uint64_t offset, uint64_t size)
      : fd_(fd), offset_(offset), left_(size) {}

  // Points at the next `n` bytes, or nullptr when the directory ends first
  // (*read_error tells an I/O error from the end).
  const unsigned char* Take(size_t n, bool* read_error) {
    *read_error = false;
    if (n > left_ + (buffer_.size() - pos_)) return nullptr;
    if (buffer_.size() - pos_ < n) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos_));
      pos_ = 0;
      size_t want = std::max<size_t>(n - buffer_.size(), kChunk);
      if (want > left_) want = static_cast<size_t>(left_);
      size_t old = buffer_.size();
      buffer_.resize(old + want);
      if (!ReadFullAt(fd_, buffer_.data() + old, want, offset_)) {
        *read_error = true;
        return nullptr;
      }
      offset_ += want;
      left_ -= want;
    }
    const unsigned char* p = buffer_.data() + pos_;
    pos_ += n;
    return p;
  }

  bool AtEnd() const { return left_ == 0 && pos_ == buffer_.size(); }

 private:
  static constexpr size_t kChunk = 1 << 16;
  int fd_;
  uint64_t offset_;
  uint64_t left_;
  std::vector<unsigned char> buffer_;
  size_t pos_ = 0;
};

// Applies the Zip64 extended-information extra field to the sizes and the
// offset that the fixed part marked as too large.
bool ApplyZip64Extra(const unsigned char* extra, size_t length, uint32_t usize32, uint32_t csize32,
                     uint32_t offset32, CentralEntry* entry) {
  bool need_usize = usize32 == 0xffffffff;
  bool need_csize = csize32 == 0xffffffff;
  bool need_offset = offset32 == 0xffffffff;
  if (!need_usize && !need_csize && !need_offset) return true;
  size_t pos = 0;
  while (pos + 4 <= length) {
    uint16_t id = Get16(extra + pos);
    uint16_t size = Get16(extra + pos + 2);
    if (pos + 4 + size > length) break;
    if (id == 0x0001) {
      const unsigned char* field = extra + pos + 4;
      size_t used = 0;
      auto take = [&](uint64_t* value) {
        if (used + 8 > size) return false;
        *value = Get64(field + used);
        used += 8;
        return true;
      };
      if (need_usize && !take(&entry->uncompressed_size)) return false;
      if (need_csize && !take(&entry->compressed_size)) return false;
      if (need_offset && !take(&entry->local_header_offset)) return false;
      return true;
    }
    pos += 4 + size;
  }
  return false;
}

// The high half of code page 437 in Unicode, for names that one header
// stores in CP437 and the other in UTF-8.
constexpr char16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4,
    0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0};

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    char32_t u = c < 0x80 ? c : kCp437High[c - 0x80];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xc0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (u & 0x3f));
    }
  }
  return out;
}

std::string WithSlashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The same name in another form: "\\" for "/", or CP437 for UTF-8.
bool SameNameEncoded(std::string_view a, std::string_view b) {
  std::string x = WithSlashes(a);
  std::string y = WithSlashes(b);
  return x == y || Cp437ToUtf8(x) == y || x == Cp437ToUtf8(y);
}

std::string MemberDisplayForm(std::string_view raw_name) {
  std::string name(raw_name.substr(0, 64));
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return name;
}

// Whether the local header in `local` (the fixed part and as many name
// bytes as the central name has) tells the same member as the central
// entry: name, method, encryption, and, unless a data descriptor follows
// the data, CRC and sizes. Dates and extra fields may differ, as they do
// in archives that other readers pass. False with *why empty on a read
// error, or with the difference in *why.
bool LocalHeaderAgrees(int fd, const std::vector<unsigned char>& local, const CentralEntry& entry,
                       std::string* why) {
  const unsigned char* p = local.data();
  uint16_t flags = Get16(p + 6);
  if (Get16(p + 8) != entry.method) {
    *why = ": the local header has another method";
    return false;
  }
  if ((flags & 1) != (entry.flags & 1)) {
    *why = ": the local header differs in encryption";
    return false;
  }
  if ((flags & 0x0008) == 0 && (entry.flags & 0x0008) == 0) {
    uint32_t csize = Get32(p + 18);
    uint32_t usize = Get32(p + 22);
    bool sizes_agree = (csize == 0xffffffff || csize == entry.compressed_size) &&
                       (usize == 0xffffffff || usize == entry.uncompressed_size);
    if (Get32(p + 14) != entry.crc || !sizes_agree) {
      *why = ": the local header has another CRC or size";
      return false;
    }
  }
  uint16_t name_length = Get16(p + 26);
  std::string_view central = entry.raw_name;
  if (name_length == central.size() &&
      std::memcmp(p + kLocalSize, central.data(), central.size()) == 0) {
    return true;
  }
  std::string name(name_length, '\0');
  if (!ReadFullAt(fd, name.data(), name.size(), entry.local_header_offset + kLocalSize)) {
    why->clear();
    return false;
  }
  if (SameNameEncoded(name, central)) return true;
  *why = ": the local header has another name";
  return false;
}

struct Extent {
  uint64_t begin;
  uint64_t end;
};

}  // namespace

bool CentralEntry::IsDirectory() const {
  return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\') &&
         uncompressed_size == 0;
}

bool CentralEntry::IsSymlink() const {
  constexpr int kHostUnix = 3;
  return (version_made_by >> 8) == kHostUnix && ((external_attributes >> 16) & S_IFMT) == S_IFLNK;
}

namespace {

// Fills in `end` from the record at `p` (tail offset `offset`) and the Zip64
// records it points to; false with *problem set when they are unusable.
bool ParseEndRecord(int fd, const unsigned char* p, uint64_t offset, EndRecord* end,
                    ArchiveProblem* problem) {
  end->offset = offset;
  uint16_t this_disk = Get16(p + 4);
  uint16_t directory_disk = Get16(p + 6);
  end->entry_count = Get16(p + 10);
  end->directory_size = Get32(p + 12);
  end->directory_offset = Get32(p + 16);
  end->comment.assign(reinterpret_cast<const char*>(p + kEndSize), Get16(p + 20));
  uint32_t disks = 0;
  if (end->offset >= kZip64LocatorSize) {
    unsigned char locator[kZip64LocatorSize];
    if (!ReadFullAt(fd, locator, sizeof locator, end->offset - kZip64LocatorSize)) {
      return ReadFailed(problem);
    }
    if (Get32(locator) == kZip64LocatorSignature) {
      end->zip64 = true;
      end->zip64_record_offset = Get64(locator + 8);
      disks = Get32(locator + 16);
      unsigned char record[kZip64EndSize];
      if (end->zip64_record_offset > end->offset - kZip64LocatorSize - kZip64EndSize ||
          end->offset < kZip64LocatorSize + kZip64EndSize) {
        return Fail(problem, ArchiveFault::kInconsistent,
                    "has an inconsistent directory (Zip64 end record misplaced)");
      }
      if (!ReadFullAt(fd, record, sizeof record, end->zip64_record_offset)) {
        return ReadFailed(problem);
      }
      if (Get32(record) != kZip64EndSignature) {
        return Fail(problem, ArchiveFault::kInconsistent,
                    "has an inconsistent directory (no Zip64 end record)");
      }
      this_disk = static_cast<uint16_t>(Get32(record + 16) != 0);
      directory_disk = static_cast<uint16_t>(Get32(record + 20) != 0);
      end->entry_count = Get64(record + 32);
      end->directory_size = Get64(record + 40);
      end->directory_offset = Get64(record + 48);
    }
  }
  if (this_disk != 0 || directory_disk != 0 || disks > 1) {
    return Fail(problem, ArchiveFault::kUnsupported,
                "is a multi-disk archive, which is not supported");
  }
  return true;
}

// A record that is followed by other bytes is taken only when the
// directory it names ends right where it (or its Zip64 record) begins.
bool DirectoryEndsAtRecord(const EndRecord& end) {
  uint64_t limit = end.zip64 ? end.zip64_record_offset : end.offset;
  return end.directory_offset <= limit && end.directory_size == limit - end.directory_offset;
}

}  // namespace

std::optional<EndRecord> ReadEndRecord(int fd, uint64_t size, ArchiveProblem* problem) {
  if (size < kEndSize) {
    if (StartsWithLocalHeader(fd, size))
      Fail(problem, ArchiveFault::kTruncated, "is truncated");
    else
      Fail(problem, ArchiveFault::kNotZip, "is not a ZIP archive");
    return std::nullopt;
  }
  uint64_t tail_size = std::min<uint64_t>(size, kEndSize + kMaxComment + kMaxTrailing);
  std::vector<unsigned char> tail(static_cast<size_t>(tail_size));
  uint64_t tail_offset = size - tail_size;
  if (!ReadFullAt(fd, tail.data(), tail.size(), tail_offset)) {
    ReadFailed(problem);
    return std::nullopt;
  }
  // Searched backward, for the last record whose comment fits in the file
  // and whose directory ends right at it: uploads are padded after the
  // record (XMODEM's Ctrl-Z blocks, NULs, a CR LF), and a comment or the
  // padding may hold the signature's bytes themselves. Failing that, the
  // last record whose comment ends exactly at the end of the file.
  bool any_signature = false;
  ArchiveProblem first_problem;
  std::optional<EndRecord> exact;
  ArchiveProblem exact_problem;
  bool exact_seen = false;
  for (size_t pos = tail.size() - kEndSize + 1; pos-- > 0;) {
    const unsigned char* p = tail.data() + pos;
    if (Get32(p) != kEndSignature) continue;
    any_signature = true;
    size_t record_end = pos + kEndSize + Get16(p + 20);
    if (record_end > tail.size()) continue;
    EndRecord end;
    ArchiveProblem candidate_problem;
    bool parsed = ParseEndRecord(fd, p, tail_offset + pos, &end, &candidate_problem);
    if (parsed && DirectoryEndsAtRecord(end)) return end;
    if (record_end == tail.size() && !exact_seen) {
      exact_seen = true;
      if (parsed) exact = end;
      exact_problem = candidate_problem;
    }
    if (!parsed && first_problem.fault == ArchiveFault::kNone) first_problem = candidate_problem;
  }
  if (exact) return exact;
  if (exact_seen) {
    *problem = exact_problem;
    return std::nullopt;
  }
  if (first_problem.fault != ArchiveFault::kNone) {
    *problem = first_problem;
  } else if (any_signature) {
    Fail(problem, ArchiveFault::kInconsistent,
         "has an inconsistent directory (end record comment length)");
  } else if (StartsWithLocalHeader(fd, size)) {
    Fail(problem, ArchiveFault::kTruncated, "is truncated");
  } else {
    Fail(problem, ArchiveFault::kNotZip, "is not a ZIP archive");
  }
  return std::nullopt;
}

std::optional<CentralDirectory> ReadCentralDirectory(int fd, uint64_t size,
                                                     ArchiveProblem* problem) {
  CentralDirectory directory;
  std::optional<EndRecord> end = ReadEndRecord(fd, size, problem);
  if (!end) return std::nullopt;
  directory.end = std::move(*end);
  const EndRecord& e = directory.end;
  uint64_t limit = e.zip64 ? e.zip64_record_offset : e.offset;
  if (e.directory_offset > size || e.directory_size > size - e.directory_offset) {
    Fail(problem, ArchiveFault::kTruncated, "is truncated");
    return std::nullopt;
  }
  if (e.directory_offset + e.directory_size > limit) {
    Fail(problem, ArchiveFault::kInconsistent,
         "has an inconsistent directory (it runs into the end record)");
    return std::nullopt;
  }

  SequentialReader reader(fd, e.directory_offset, e.directory_size);
  bool read_error = false;
  while (!reader.AtEnd()) {
    const unsigned char* p = reader.Take(kCentralSize, &read_error);
    if (p == nullptr || Get32(p) != kCentralSignature) {
      if (read_error)
        ReadFailed(problem);
      else
        Fail(problem, ArchiveFault::kInconsistent, "has an inconsistent directory (bad entry)");
      return std::nullopt;
    }
    CentralEntry entry;
    entry.version_made_by = Get16(p + 4);
    entry.flags = Get16(p + 8);
    entry.method = Get16(p + 10);
    entry.dos_time = Get16(p + 12);
    entry.dos_date = Get16(p + 14);
    entry.crc = Get32(p + 16);
    uint32_t csize32 = Get32(p + 20);
    uint32_t usize32 = Get32(p + 24);
    uint16_t name_length = Get16(p + 28);
    uint16_t extra_length = Get16(p + 30);
    uint16_t comment_length = Get16(p + 32);
    uint16_t disk = Get16(p + 34);
    entry.external_attributes = Get32(p + 38);
    uint32_t offset32 = Get32(p + 42);
    entry.compressed_size = csize32;
    entry.uncompressed_size = usize32;
    entry.local_header_offset = offset32;
    size_t variable = size_t{name_length} + extra_length + comment_length;
    const unsigned char* v = reader.Take(variable, &read_error);
    if (v == nullptr) {
      if (read_error)
        ReadFailed(problem);
      else
        Fail(problem, ArchiveFault::kInconsistent, "has an inconsistent directory (bad entry)");
      return std::nullopt;
    }
    entry.raw_name.assign(reinterpret_cast<const char*>(v), name_length);
    if (!ApplyZip64Extra(v + name_length, extra_length, usize32, csize32, offset32, &entry)) {
      Fail(problem, ArchiveFault::kInconsistent,
           "has an inconsistent directory (Zip64 sizes missing)");
      return std::nullopt;
    }
    if (disk != 0 && disk != 0xffff) {
      Fail(problem, ArchiveFault::kUnsupported, "is a multi-disk archive, which is not supported");
      return std::nullopt;
    }
    directory.entries.push_back(std::move(entry));
  }
  uint64_t count = directory.entries.size();
  // Some archivers store only the low 16 bits of a larger count.
  if (count != e.entry_count && (e.zip64 || count % 0x10000 != e.entry_count)) {
    Fail(problem, ArchiveFault::kInconsistent,
         "has an inconsistent directory (wrong member count)");
    return std::nullopt;
  }

  std::vector<Extent> extents;
  extents.reserve(directory.entries.size());
  std::vector<unsigned char> local;
  for (CentralEntry& entry : directory.entries) {
    // The fixed part and the name, read at once.
    local.resize(kLocalSize + entry.raw_name.size());
    if (entry.local_header_offset > size || size - entry.local_header_offset < local.size()) {
      Fail(problem, ArchiveFault::kTruncated, "is truncated");
      return std::nullopt;
    }
    if (!ReadFullAt(fd, local.data(), local.size(), entry.local_header_offset)) {
      ReadFailed(problem);
      return std::nullopt;
    }
    if (Get32(local.data()) != kLocalSignature) {
      Fail(problem, ArchiveFault::kInconsistent,
           "has an inconsistent directory (a member's local header is missing)");
      return std::nullopt;
    }
    uint16_t local_name_length = Get16(local.data() + 26);
    entry.data_offset =
        entry.local_header_offset + kLocalSize + local_name_length + Get16(local.data() + 28);
    if (entry.data_offset > size || entry.compressed_size > size - entry.data_offset) {
      Fail(problem, ArchiveFault::kTruncated, "is truncated");
      return std::nullopt;
    }
    std::string why;
    if (!LocalHeaderAgrees(fd, local, entry, &why)) {
      if (why.empty()) {
        ReadFailed(problem);
      } else {
        Fail(problem, ArchiveFault::kInconsistent,
             "has an inconsistent directory (" + MemberDisplayForm(entry.raw_name) + why + ")");
      }
      return std::nullopt;
    }
    uint64_t data_end = entry.data_offset + entry.compressed_size;
    if (data_end > e.directory_offset) {
      Fail(problem, ArchiveFault::kInconsistent,
           "has an inconsistent directory (member data runs into the directory)");
      return std::nullopt;
    }
    extents.push_back({entry.local_header_offset, data_end});
  }
  // Members that share bytes are how the non-recursive zip bombs make a few
  // kilobytes unpack to gigabytes: whether the whole member is reused or a
  // member's data quotes the next one's local header, the extents overlap.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end) {
      Fail(problem, ArchiveFault::kOverlap, "has overlapping members (a zip bomb)");
      return std::nullopt;
    }
  }
  // Two members of one name: an extractor keeps one of them, a scanner
  // may see the other.
  std::unordered_set<std::string_view> names;
  names.reserve(directory.entries.size());
  for (const CentralEntry& entry : directory.entries) {
    if (!names.insert(entry.raw_name).second) {
      Fail(problem, ArchiveFault::kInconsistent, "holds two members of the same name");
      return std::nullopt;
    }
  }
  return directory;
}

}  // namespace tarnove
