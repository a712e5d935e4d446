/*
 * Finds a ZIP's end record, reads the central directory it points to and checks that the members
 * it lists fit the file. The end record is sought backwards from the file's end and gives the
 * directory's place, size and count, from Zip64 fields where present. The entries are then parsed
 * in order, and each one's local header is read to find where its data starts. Last, the members'
 * byte ranges are compared for overlap. The first failed check fills in the problem and ends the
 * reading, so a returned directory has passed them all.
 */
#include "archiver/central_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/unique_fd.h"

namespace tarnove {
namespace {

// Signatures as Get32 returns them: the file's bytes 50 4b 03 04, "PK" and two numbers, read as
// 0x04034b50.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// Sizes of the fixed parts only. Names, extra fields and comments follow them, with lengths given
// inside the fixed part.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint64_t kMaxComment = 0xffff;

// These readers build values byte by byte, so neither alignment nor the host's byte order matters:
// 34 12 gives 0x1234.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

// The reason is a predicate without a subject, so that a caller can put the archive's name before
// it.
bool Fail(ArchiveProblem* problem, ArchiveFault fault, std::string reason) {
  problem->fault = fault;
  problem->reason = std::move(reason);
  return false;
}

// Relies on errno being 0 when the file merely ended early. Call it right after the failed read,
// before anything else can change errno.
bool ReadFailed(ArchiveProblem* problem) {
  if (errno == 0) return Fail(problem, ArchiveFault::kTruncated, "is truncated");
  return Fail(problem, ArchiveFault::kIo, "cannot be read: " + ErrnoText(errno));
}

// Tells a ZIP that lost its end from a file that never was one. A failed read counts as no.
bool StartsWithLocalHeader(int fd, uint64_t size) {
  unsigned char head[4];
  return size >= 4 && ReadFullAt(fd, head, 4, 0) && Get32(head) == kLocalSignature;
}

// Reads the central directory front to back through a window, so memory
// stays bounded by the largest single entry, not by the directory.
class SequentialReader {
 public:
  // left_ counts the directory bytes not yet read from the file; those read but not yet taken are
  // in buffer_ from pos_ on.
  SequentialReader(int fd, uint64_t offset, uint64_t size)
      : fd_(fd), offset_(offset), left_(size) {}

  // Points at the next `n` bytes, or nullptr when the directory ends first
  // (*read_error tells an I/O error from the end).
  const unsigned char* Take(size_t n, bool* read_error) {
    *read_error = false;
    // Refuses a request the directory cannot fill before reading anything. A returned pointer
    // holds only until the next Take, which may move or reallocate the buffer.
    if (n > left_ + (buffer_.size() - pos_)) return nullptr;
    if (buffer_.size() - pos_ < n) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos_));
      pos_ = 0;
      // Reads at least a chunk to save system calls: with 10 bytes buffered and 46 wanted, it asks
      // for 65536, not 36. Capping at left_ still covers the request, because of the check at the
      // top.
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

  // Both must be used up: the last chunk can empty left_ while whole entries still wait in the
  // buffer.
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
  // All ones in a 32-bit field means that the real value is in the extra field. Only such fields
  // are stored there, so an entry with none needs no extra field at all.
  bool need_usize = usize32 == 0xffffffff;
  bool need_csize = csize32 == 0xffffffff;
  bool need_offset = offset32 == 0xffffffff;
  if (!need_usize && !need_csize && !need_offset) return true;
  size_t pos = 0;
  // The extra data is a chain of records, each a 16-bit id, a 16-bit size and that many bytes. A
  // record that claims more than is left ends the search.
  while (pos + 4 <= length) {
    uint16_t id = Get16(extra + pos);
    uint16_t size = Get16(extra + pos + 2);
    if (pos + 4 + size > length) break;
    if (id == 0x0001) {
      const unsigned char* field = extra + pos + 4;
      size_t used = 0;
      // Takes the next 8 bytes of the record. The order is fixed, but absent values leave no gap:
      // if only the offset was marked, it is the first 8 bytes.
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
  // A value was marked as too large but no usable Zip64 record gives it, so the entry's size or
  // offset is unknown.
  return false;
}

// A member's bytes in the file, with end just past the last one.
struct Extent {
  uint64_t begin;
  uint64_t end;
};

}  // namespace

// A name with a trailing separator that declares data is treated as a file, so its content is not
// passed over.
bool CentralEntry::IsDirectory() const {
  return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\') &&
         uncompressed_size == 0;
}

// The high byte of version_made_by names the system that wrote the attributes; only for Unix do
// their upper 16 bits hold a file mode. Attributes 0xA1FF0000 give mode 0xA1FF, whose type bits
// 0xA000 mean a symbolic link.
bool CentralEntry::IsSymlink() const {
  constexpr int kHostUnix = 3;
  return (version_made_by >> 8) == kHostUnix && ((external_attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::optional<EndRecord> ReadEndRecord(int fd, uint64_t size, ArchiveProblem* problem) {
  if (size < kEndSize) {
    if (StartsWithLocalHeader(fd, size))
      Fail(problem, ArchiveFault::kTruncated, "is truncated");
    else
      Fail(problem, ArchiveFault::kNotZip, "is not a ZIP archive");
    return std::nullopt;
  }
  // The comment's length has 16 bits, so the record starts at most 22 + 65535 = 65557 bytes before
  // the end and one read covers every possible place.
  uint64_t tail_size = std::min<uint64_t>(size, kEndSize + kMaxComment);
  std::vector<unsigned char> tail(static_cast<size_t>(tail_size));
  uint64_t tail_offset = size - tail_size;
  if (!ReadFullAt(fd, tail.data(), tail.size(), tail_offset)) {
    ReadFailed(problem);
    return std::nullopt;
  }
  // A comment may hold the signature's bytes itself, so the record is the
  // last signature whose comment ends exactly at the end of the file.
  bool any_signature = false;
  // Starts at the last place where a whole record fits and goes down to 0. For a 22-byte tail that
  // is position 0 alone.
  for (size_t pos = tail.size() - kEndSize + 1; pos-- > 0;) {
    const unsigned char* p = tail.data() + pos;
    if (Get32(p) != kEndSignature) continue;
    any_signature = true;
    uint16_t comment_length = Get16(p + 20);
    if (pos + kEndSize + comment_length != tail.size()) continue;

    EndRecord end;
    end.offset = tail_offset + pos;
    uint16_t this_disk = Get16(p + 4);
    uint16_t directory_disk = Get16(p + 6);
    end.entry_count = Get16(p + 10);
    end.directory_size = Get32(p + 12);
    end.directory_offset = Get32(p + 16);
    end.comment.assign(reinterpret_cast<const char*>(p + kEndSize), comment_length);
    uint32_t disks = 0;
    // The Zip64 locator, if there is one, lies directly before the end record. A file too short to
    // hold it there is read as plain ZIP.
    if (end.offset >= kZip64LocatorSize) {
      unsigned char locator[kZip64LocatorSize];
      if (!ReadFullAt(fd, locator, sizeof locator, end.offset - kZip64LocatorSize)) {
        ReadFailed(problem);
        return std::nullopt;
      }
      if (Get32(locator) == kZip64LocatorSignature) {
        end.zip64 = true;
        end.zip64_record_offset = Get64(locator + 8);
        disks = Get32(locator + 16);
        unsigned char record[kZip64EndSize];
        if (end.zip64_record_offset + kZip64EndSize > end.offset - kZip64LocatorSize) {
          Fail(problem, ArchiveFault::kInconsistent,
               "has an inconsistent directory (Zip64 end record misplaced)");
          return std::nullopt;
        }
        if (!ReadFullAt(fd, record, sizeof record, end.zip64_record_offset)) {
          ReadFailed(problem);
          return std::nullopt;
        }
        if (Get32(record) != kZip64EndSignature) {
          Fail(problem, ArchiveFault::kInconsistent,
               "has an inconsistent directory (no Zip64 end record)");
          return std::nullopt;
        }
        // Reduced to zero or nonzero before narrowing: disk 0x10000 cast straight to 16 bits would
        // become 0 and pass for a single disk.
        this_disk = static_cast<uint16_t>(Get32(record + 16) != 0);
        directory_disk = static_cast<uint16_t>(Get32(record + 20) != 0);
        end.entry_count = Get64(record + 32);
        end.directory_size = Get64(record + 40);
        end.directory_offset = Get64(record + 48);
      }
    }
    // The disk count stays 0 without a locator, so both 0 and 1 mean a single file.
    if (this_disk != 0 || directory_disk != 0 || disks > 1) {
      Fail(problem, ArchiveFault::kUnsupported, "is a multi-disk archive, which is not supported");
      return std::nullopt;
    }
    return end;
  }
  // A signature whose comment misses the file's end points to bytes added or lost after it; with
  // no signature at all, the start of the file decides between a cut ZIP and another format.
  if (any_signature) {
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
  // In a Zip64 archive the directory has to end before the Zip64 record, which itself lies before
  // the end record.
  uint64_t limit = e.zip64 ? e.zip64_record_offset : e.offset;
  // The offset is compared first so that the subtraction cannot wrap. Once both tests pass, the
  // sum below stays within the file's size and cannot overflow.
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
  // The directory's size drives the loop, not the declared count, which is compared afterwards.
  // Leftover bytes too short for an entry are therefore an error.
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
    // Widened to size_t; three lengths of up to 65535 add up to at most 196605. The fixed fields
    // are copied out by now, as the next Take may invalidate p.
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
    // 0xffff is the 16-bit mark for a value kept in the Zip64 field, so it is not taken as a disk
    // number.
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
  for (CentralEntry& entry : directory.entries) {
    unsigned char local[kLocalSize];
    if (entry.local_header_offset > size || size - entry.local_header_offset < kLocalSize) {
      Fail(problem, ArchiveFault::kTruncated, "is truncated");
      return std::nullopt;
    }
    if (!ReadFullAt(fd, local, sizeof local, entry.local_header_offset)) {
      ReadFailed(problem);
      return std::nullopt;
    }
    if (Get32(local) != kLocalSignature) {
      Fail(problem, ArchiveFault::kInconsistent,
           "has an inconsistent directory (a member's local header is missing)");
      return std::nullopt;
    }
    // The local header's own name and extra lengths are used, because its extra field may differ
    // in length from the directory's.
    entry.data_offset =
        entry.local_header_offset + kLocalSize + Get16(local + 26) + Get16(local + 28);
    if (entry.data_offset > size || entry.compressed_size > size - entry.data_offset) {
      Fail(problem, ArchiveFault::kTruncated, "is truncated");
      return std::nullopt;
    }
    uint64_t data_end = entry.data_offset + entry.compressed_size;
    // Data may end exactly where the directory starts, but not later.
    if (data_end > e.directory_offset) {
      Fail(problem, ArchiveFault::kInconsistent,
           "has an inconsistent directory (member data runs into the directory)");
      return std::nullopt;
    }
    // The extent includes the local header, so data that covers another member's header counts as
    // shared too.
    extents.push_back({entry.local_header_offset, data_end});
  }
  // Members that share bytes are how the non-recursive zip bombs make a few
  // kilobytes unpack to gigabytes: whether the whole member is reused or a
  // member's data quotes the next one's local header, the extents overlap.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  // After sorting, comparing neighbours is enough: if any two extents overlap, some adjacent pair
  // does. [0,100) and [100,180) only touch and pass; [0,100) and [60,180) fail.
  for (size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end) {
      Fail(problem, ArchiveFault::kOverlap, "has overlapping members (a zip bomb)");
      return std::nullopt;
    }
  }
  return directory;
}

}  // namespace tarnove
