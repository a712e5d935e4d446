// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zip/central_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "formats/zip/zip_layout.h"
#include "formats/zip/zip_records.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

using zip::Get16;
using zip::Get32;
using zip::Get64;
using zip::Inconsistent;
using zip::kCentralSignature;
using zip::kCentralSize;
using zip::kEndSignature;
using zip::kEndSize;
using zip::kZip64EndSignature;
using zip::kZip64EndSize;
using zip::kZip64LocatorSignature;
using zip::kZip64LocatorSize;
using zip::ReadFailed;

constexpr uint64_t kMaxComment = 0xffff;
// Padding after the end record that is looked past: XMODEM's blocks are
// 1 KiB at most, a sector or a file system's block a few more.
constexpr uint64_t kMaxPadding = 0x10000;

bool StartsWithLocalHeader(int fd, uint64_t size) {
  unsigned char head[4];
  return size >= 4 && ReadFullAt(fd, head, 4, 0) && Get32(head) == zip::kLocalSignature;
}

bool SignatureAt(int fd, uint64_t size, uint64_t offset, uint32_t signature) {
  unsigned char p[4];
  return offset <= size && size - offset >= 4 && ReadFullAt(fd, p, 4, offset) &&
         Get32(p) == signature;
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
  // Of the next byte Take would hand out.
  uint64_t Position() const { return offset_ - (buffer_.size() - pos_); }

 private:
  static constexpr size_t kChunk = 1 << 16;
  int fd_;
  uint64_t offset_;
  uint64_t left_;
  std::vector<unsigned char> buffer_;
  size_t pos_ = 0;
};

// Each classic field is either saturated, telling the reader to look in
// the Zip64 record, or the same value; anything else gives two readings.
bool Agrees(uint64_t classic, uint64_t saturated, uint64_t wide) {
  return classic == saturated || classic == wide;
}

// Fills in `end` from the record `p` at `offset`, its comment after it in
// memory, and the Zip64 records its locator points at; then places the
// directory. False with *problem set when they are unusable.
bool ParseEndRecord(int fd, uint64_t size, const unsigned char* p, uint64_t offset, EndRecord* end,
                    ArchiveProblem* problem) {
  end->offset = offset;
  uint16_t comment_length = Get16(p + 20);
  end->record_end = offset + kEndSize + comment_length;
  end->comment.assign(reinterpret_cast<const char*>(p + kEndSize), comment_length);
  uint64_t this_disk = Get16(p + 4);
  uint64_t directory_disk = Get16(p + 6);
  uint64_t disk_count = Get16(p + 8);
  uint64_t count = Get16(p + 10);
  uint64_t directory_size = Get32(p + 12);
  uint64_t directory_offset = Get32(p + 16);
  uint64_t disks = 0;
  uint64_t locator_disk = 0;
  if (offset >= kZip64LocatorSize) {
    uint64_t locator_offset = offset - kZip64LocatorSize;
    unsigned char locator[kZip64LocatorSize];
    if (!ReadFullAt(fd, locator, sizeof locator, locator_offset)) return ReadFailed(problem);
    if (Get32(locator) == kZip64LocatorSignature) {
      // A locator's signature may be the last bytes of a stored name: only
      // a Zip64 end record where it points makes it a locator. One just
      // before it that it misses is refused: readers differ on which they
      // believe.
      uint64_t record_offset = Get64(locator + 8);
      unsigned char record[kZip64EndSize];
      bool pointed = record_offset <= locator_offset &&
                     locator_offset - record_offset >= kZip64EndSize &&
                     SignatureAt(fd, size, record_offset, kZip64EndSignature);
      if (!pointed) {
        if (locator_offset >= kZip64EndSize &&
            SignatureAt(fd, size, locator_offset - kZip64EndSize, kZip64EndSignature)) {
          return Inconsistent(problem, "the Zip64 end record is misplaced");
        }
      } else {
        if (!ReadFullAt(fd, record, sizeof record, record_offset)) return ReadFailed(problem);
        if (Get64(record + 4) != locator_offset - record_offset - 12) {
          return Inconsistent(problem, "the Zip64 end record is misplaced");
        }
        uint64_t wide_this_disk = Get32(record + 16);
        uint64_t wide_directory_disk = Get32(record + 20);
        uint64_t wide_disk_count = Get64(record + 24);
        uint64_t wide_count = Get64(record + 32);
        uint64_t wide_size = Get64(record + 40);
        uint64_t wide_offset = Get64(record + 48);
        if (!Agrees(this_disk, 0xffff, wide_this_disk) ||
            !Agrees(directory_disk, 0xffff, wide_directory_disk) ||
            !Agrees(disk_count, 0xffff, wide_disk_count) || !Agrees(count, 0xffff, wide_count) ||
            !Agrees(directory_size, 0xffffffff, wide_size) ||
            !Agrees(directory_offset, 0xffffffff, wide_offset)) {
          return Inconsistent(problem, "the Zip64 end record disagrees with the end record");
        }
        end->zip64 = true;
        end->zip64_record_offset = record_offset;
        this_disk = wide_this_disk;
        directory_disk = wide_directory_disk;
        disk_count = wide_disk_count;
        count = wide_count;
        directory_size = wide_size;
        directory_offset = wide_offset;
        locator_disk = Get32(locator + 4);
        disks = Get32(locator + 16);
      }
    }
  }
  if (this_disk != 0 || directory_disk != 0 || locator_disk != 0 || disks > 1) {
    return zip::Fail(problem, ArchiveFault::kUnsupported,
                     "is a multi-disk archive, which is not supported");
  }
  if (disk_count != count) return Inconsistent(problem, "the end record's member counts differ");
  end->entry_count = count;

  // The directory ends where the records begin. When it ends there but
  // starts later than its offset says, bytes were put in front of the
  // archive without its offsets being adjusted, and all of them are taken
  // that many bytes on, as other readers take them.
  uint64_t limit = end->zip64 ? end->zip64_record_offset : offset;
  if (directory_offset > size || directory_size > size - directory_offset) {
    return zip::Fail(problem, ArchiveFault::kTruncated, "is truncated");
  }
  if (directory_offset + directory_size > limit) {
    return Inconsistent(problem, "the central directory runs into the end record");
  }
  if (directory_offset + directory_size < limit) {
    uint64_t start = limit - directory_size;
    bool moved = directory_size == 0 ? count == 0 : SignatureAt(fd, size, start, kCentralSignature);
    if (!moved) {
      bool read_error = false;
      uint64_t gap = directory_offset + directory_size;
      std::optional<zip::StrayRecord> stray =
          zip::FindStrayRecord(fd, size, gap, limit, &read_error);
      if (read_error) return ReadFailed(problem);
      if (stray) return Inconsistent(problem, zip::StrayRecordText(*stray));
      return Inconsistent(problem, std::to_string(limit - gap) +
                                       " bytes between the central directory and the end record");
    }
    end->offset_shift = start - directory_offset;
    directory_offset = start;
  }
  end->directory_offset = directory_offset;
  end->directory_size = directory_size;
  return true;
}

bool StartsWithSignature(std::string_view bytes, uint32_t signature) {
  return bytes.size() >= 4 &&
         Get32(reinterpret_cast<const unsigned char*>(bytes.data())) == signature;
}

// A comment that holds an archive is one that extractors searching for
// the last end record, or for local headers, unpack instead.
bool CheckComment(int fd, uint64_t size, const EndRecord& end, ArchiveProblem* problem) {
  if (StartsWithSignature(end.comment, zip::kLocalSignature) ||
      StartsWithSignature(end.comment, kEndSignature)) {
    return Inconsistent(problem, "an archive in the comment");
  }
  bool read_error = false;
  std::optional<zip::StrayRecord> stray =
      zip::FindStrayRecord(fd, size, end.offset + kEndSize, end.record_end, &read_error);
  if (read_error) return ReadFailed(problem);
  if (!stray) return true;
  if (stray->kind == zip::StrayRecord::Kind::kEndRecord) {
    return Inconsistent(problem, "a second end record in the comment");
  }
  return Inconsistent(problem, "an archive in the comment");
}

}  // namespace

bool CentralEntry::IsDirectory() const {
  return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\') &&
         uncompressed_size == 0;
}

bool CentralEntry::IsSymlink() const {
  constexpr int kHostUnix = 3;
  return (version_made_by >> 8) == kHostUnix && ((external_attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::optional<EndRecord> ReadEndRecord(int fd, uint64_t size, ArchiveProblem* problem) {
  auto not_zip = [&] {
    if (StartsWithLocalHeader(fd, size))
      zip::Fail(problem, ArchiveFault::kTruncated, "is truncated");
    else
      zip::Fail(problem, ArchiveFault::kNotZip, "is not a ZIP archive");
    return std::nullopt;
  };
  if (size < kEndSize) return not_zip();
  uint64_t tail_size = std::min<uint64_t>(size, kEndSize + kMaxComment + kMaxPadding);
  std::vector<unsigned char> tail(static_cast<size_t>(tail_size));
  uint64_t tail_offset = size - tail_size;
  if (!ReadFullAt(fd, tail.data(), tail.size(), tail_offset)) {
    ReadFailed(problem);
    return std::nullopt;
  }
  // The end record is the one after whose comment only padding follows
  // (uploads are padded: XMODEM's Ctrl-Z blocks, NULs, a CR LF). Its
  // comment, and the padding, may end with bytes that look like padding,
  // so every record whose comment reaches the last byte that is not
  // padding is one; there must be exactly one.
  size_t content_end = tail.size();
  while (content_end > 0 && zip::IsPadding(tail[content_end - 1])) --content_end;
  size_t candidates = 0;
  size_t found = 0;
  bool followed_by_junk = false;
  bool any_signature = false;
  for (size_t pos = tail.size() - kEndSize + 1; pos-- > 0;) {
    const unsigned char* p = tail.data() + pos;
    if (Get32(p) != kEndSignature) continue;
    any_signature = true;
    size_t record_end = pos + kEndSize + Get16(p + 20);
    if (record_end > tail.size()) continue;
    if (record_end < content_end) {
      followed_by_junk = true;
      continue;
    }
    ++candidates;
    found = pos;
  }
  if (candidates == 0) {
    if (followed_by_junk) {
      Inconsistent(problem, "junk after the end record");
      return std::nullopt;
    }
    if (any_signature) {
      Inconsistent(problem, "the end record's comment runs past the end of the file");
      return std::nullopt;
    }
    return not_zip();
  }
  EndRecord end;
  if (!ParseEndRecord(fd, size, tail.data() + found, tail_offset + found, &end, problem)) {
    return std::nullopt;
  }
  if (candidates > 1) {
    // The others stand in this one's comment.
    Inconsistent(problem, StartsWithSignature(end.comment, zip::kLocalSignature)
                              ? "an archive in the comment"
                              : "a second end record in the comment");
    return std::nullopt;
  }
  if (!CheckComment(fd, size, end, problem)) return std::nullopt;
  return end;
}

std::optional<CentralDirectory> ReadCentralDirectory(int fd, uint64_t size,
                                                     ArchiveProblem* problem) {
  CentralDirectory directory;
  std::optional<EndRecord> end = ReadEndRecord(fd, size, problem);
  if (!end) return std::nullopt;
  directory.end = std::move(*end);
  const EndRecord& e = directory.end;

  SequentialReader reader(fd, e.directory_offset, e.directory_size);
  bool read_error = false;
  auto bad_entry = [&](uint64_t at) {
    if (read_error)
      ReadFailed(problem);
    else
      Inconsistent(problem, "a bad central entry at byte " + std::to_string(at));
    return std::nullopt;
  };
  while (!reader.AtEnd()) {
    uint64_t at = reader.Position();
    const unsigned char* p = reader.Take(kCentralSize, &read_error);
    if (p == nullptr || Get32(p) != kCentralSignature) return bad_entry(at);
    CentralEntry entry;
    entry.central_offset = at;
    entry.version_made_by = Get16(p + 4);
    entry.flags = Get16(p + 8);
    entry.method = Get16(p + 10);
    entry.dos_time = Get16(p + 12);
    entry.dos_date = Get16(p + 14);
    entry.crc = Get32(p + 16);
    entry.compressed_size = Get32(p + 20);
    entry.uncompressed_size = Get32(p + 24);
    uint16_t name_length = Get16(p + 28);
    uint16_t extra_length = Get16(p + 30);
    uint16_t comment_length = Get16(p + 32);
    uint16_t disk = Get16(p + 34);
    entry.external_attributes = Get32(p + 38);
    entry.local_header_offset = Get32(p + 42);
    size_t variable = size_t{name_length} + extra_length + comment_length;
    const unsigned char* v = reader.Take(variable, &read_error);
    if (v == nullptr) return bad_entry(at);
    entry.raw_name.assign(reinterpret_cast<const char*>(v), name_length);
    zip::Zip64Extra zip64 = zip::FindZip64Extra(v + name_length, extra_length);
    if (zip64.blocks > 1) {
      Inconsistent(problem, "two Zip64 blocks in the central entry of " +
                                zip::MemberDisplayForm(entry.raw_name));
      return std::nullopt;
    }
    uint64_t* wide[] = {&entry.uncompressed_size, &entry.compressed_size,
                        &entry.local_header_offset};
    if (!zip::TakeZip64Values(zip64, wide, std::size(wide))) {
      Inconsistent(problem, "Zip64 sizes missing in the central entry of " +
                                zip::MemberDisplayForm(entry.raw_name));
      return std::nullopt;
    }
    if (disk != 0 && disk != 0xffff) {
      zip::Fail(problem, ArchiveFault::kUnsupported,
                "is a multi-disk archive, which is not supported");
      return std::nullopt;
    }
    if (entry.local_header_offset > UINT64_MAX - e.offset_shift) {
      zip::Fail(problem, ArchiveFault::kTruncated, "is truncated");
      return std::nullopt;
    }
    entry.local_header_offset += e.offset_shift;
    directory.entries.push_back(std::move(entry));
  }
  uint64_t count = directory.entries.size();
  // Some archivers store only the low 16 bits of a larger count.
  if (count != e.entry_count && (e.zip64 || count % 0x10000 != e.entry_count)) {
    Inconsistent(problem, "the end record's member count is wrong");
    return std::nullopt;
  }
  if (!zip::CheckMemberLayout(fd, size, &directory, problem)) return std::nullopt;
  // Two members of one name: an extractor keeps one of them, a scanner
  // may see the other.
  std::unordered_set<std::string_view> names;
  names.reserve(directory.entries.size());
  for (const CentralEntry& entry : directory.entries) {
    if (!names.insert(entry.raw_name).second) {
      zip::Fail(problem, ArchiveFault::kInconsistent, "holds two members of the same name");
      return std::nullopt;
    }
  }
  return directory;
}

std::string ZipMethodName(uint16_t method) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce" + std::to_string(method - 1);
    case 6:
      return "Implode";
    case 8:
      return "Deflate";
    case 9:
      return "Deflt64";
    case 12:
      return "BZip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstd";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return "Unk" + std::to_string(method);
  }
}

}  // namespace tarnove
