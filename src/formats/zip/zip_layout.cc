// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zip/zip_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/zip/zip_records.h"
#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove::zip {
namespace {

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
  if (a == b) return true;
  std::string x = WithSlashes(a);
  std::string y = WithSlashes(b);
  return x == y || Cp437ToUtf8(x) == y || x == Cp437ToUtf8(y);
}

// Flag bits that change how a member's data are read, and so must be the
// same in both headers: encryption, the data descriptor, patched data,
// strong encryption, a masked local header, and for implode (its window
// and trees) and LZMA (its end marker) bits 1 and 2. The others (deflate's
// level, the UTF-8 bit, for the names are compared in either encoding, and
// the reserved bits, which PKZIP 2.x set in local headers of its own) may
// differ, as other readers let them.
uint16_t FlagsThatMustAgree(uint16_t method) {
  uint16_t strict = 0x0001 | 0x0008 | 0x0020 | 0x0040 | 0x2000;
  if (method == 6 || method == 14) strict |= 0x0006;
  return strict;
}

// The local header's fixed part, name and extra field.
struct LocalHeader {
  std::vector<unsigned char> bytes;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
};

// Reads the local header at `offset` in one read where it is small.
bool ReadLocalHeader(int fd, uint64_t size, uint64_t offset, size_t name_hint, LocalHeader* header,
                     ArchiveProblem* problem) {
  if (offset > size || size - offset < kLocalSize) {
    return Fail(problem, ArchiveFault::kTruncated, "is truncated");
  }
  size_t guess =
      static_cast<size_t>(std::min<uint64_t>(kLocalSize + name_hint + 256, size - offset));
  header->bytes.resize(guess);
  if (!ReadFullAt(fd, header->bytes.data(), guess, offset)) return ReadFailed(problem);
  if (Get32(header->bytes.data()) != kLocalSignature) return true;  // the caller says so
  header->name_length = Get16(header->bytes.data() + 26);
  header->extra_length = Get16(header->bytes.data() + 28);
  size_t whole = kLocalSize + header->name_length + header->extra_length;
  if (whole > size - offset) return Fail(problem, ArchiveFault::kTruncated, "is truncated");
  if (whole > guess) {
    header->bytes.resize(whole);
    if (!ReadFullAt(fd, header->bytes.data(), whole, offset)) return ReadFailed(problem);
  }
  header->bytes.resize(whole);
  return true;
}

// Whether the local header tells the same member as the central entry:
// name, method, flags, and CRC and sizes (each may be zero when a data
// descriptor follows the data, which gives them then). Dates and other
// extra fields may differ, as they do in archives other readers pass.
// Empty when they agree, else what differs.
std::string LocalHeaderDiffers(const LocalHeader& local, const CentralEntry& entry) {
  auto header = [&] { return "the local header of " + MemberDisplayForm(entry.raw_name); };
  const unsigned char* p = local.bytes.data();
  uint16_t flags = Get16(p + 6);
  if (Get16(p + 8) != entry.method) return header() + " has another method";
  if (((flags ^ entry.flags) & FlagsThatMustAgree(entry.method)) != 0) {
    return header() + " has other flags";
  }
  const unsigned char* extra = p + kLocalSize + local.name_length;
  Zip64Extra zip64 = FindZip64Extra(extra, local.extra_length);
  if (zip64.blocks > 1) return "two Zip64 blocks in " + header();
  uint64_t crc = Get32(p + 14);
  uint64_t compressed = Get32(p + 18);
  uint64_t uncompressed = Get32(p + 22);
  uint64_t* wide[] = {&uncompressed, &compressed};
  if (!TakeZip64Values(zip64, wide, std::size(wide))) {
    return "Zip64 sizes missing in " + header();
  }
  bool streamed = (entry.flags & kDescriptorFlag) != 0;
  auto same = [&](uint64_t value, uint64_t central) {
    return value == central || (streamed && value == 0);
  };
  if (!same(crc, entry.crc) || !same(compressed, entry.compressed_size) ||
      !same(uncompressed, entry.uncompressed_size)) {
    return header() + " has another CRC or size";
  }
  std::string_view name(reinterpret_cast<const char*>(p + kLocalSize), local.name_length);
  if (!SameNameEncoded(name, entry.raw_name)) return header() + " has another name";
  return "";
}

// The length of the data descriptor in `d` (`n` bytes, those up to the
// next record) that gives the entry's CRC and sizes, with or without its
// signature, with 32- or 64-bit sizes: the one that fills all `n` bytes
// if there is one. 0 when none does.
size_t DescriptorLength(const unsigned char* d, size_t n, const CentralEntry& entry) {
  size_t fits = 0;
  bool signed_form = n >= 4 && Get32(d) == kDescriptorSignature;
  for (size_t skip : {size_t{0}, size_t{4}}) {
    if (skip == 4 && !signed_form) continue;
    const unsigned char* q = d + skip;
    if (n >= skip + 12 && Get32(q) == entry.crc && Get32(q + 4) == entry.compressed_size &&
        Get32(q + 8) == entry.uncompressed_size) {
      if (n == skip + 12) return n;
      if (fits == 0) fits = skip + 12;
    }
    if (n >= skip + 20 && Get32(q) == entry.crc && Get64(q + 4) == entry.compressed_size &&
        Get64(q + 12) == entry.uncompressed_size) {
      if (n == skip + 20) return n;
      if (fits == 0) fits = skip + 20;
    }
  }
  return fits;
}

// Whether bytes [begin, end) of the file are all NUL.
bool AllNul(int fd, uint64_t begin, uint64_t end, bool* read_error) {
  std::vector<unsigned char> chunk;
  for (uint64_t at = begin; at < end;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(64 * 1024, end - at));
    chunk.resize(n);
    if (!ReadFullAt(fd, chunk.data(), n, at)) {
      *read_error = true;
      return false;
    }
    for (unsigned char c : chunk) {
      if (c != 0) return false;
    }
    at += n;
  }
  return true;
}

// Bytes [begin, end) that no listed member accounts for. NULs alone are
// let pass, as some writers leave them before the directory: they hold
// nothing any extractor could take for a record, nor anything to scan.
bool CheckGap(int fd, uint64_t size, uint64_t begin, uint64_t end, ArchiveProblem* problem) {
  bool read_error = false;
  if (AllNul(fd, begin, end, &read_error)) return true;
  if (read_error) return ReadFailed(problem);
  std::optional<StrayRecord> stray = FindStrayRecord(fd, size, begin, end, &read_error);
  if (read_error) return ReadFailed(problem);
  if (stray) return Inconsistent(problem, StrayRecordText(*stray));
  return Inconsistent(problem, std::to_string(end - begin) + " bytes outside the members at byte " +
                                   std::to_string(begin));
}

struct Extent {
  size_t index;
  uint64_t begin;     // the local header
  uint64_t data_end;  // past the data
};

}  // namespace

bool Fail(ArchiveProblem* problem, ArchiveFault fault, std::string reason) {
  problem->fault = fault;
  problem->reason = std::move(reason);
  return false;
}

bool Inconsistent(ArchiveProblem* problem, const std::string& what) {
  return Fail(problem, ArchiveFault::kInconsistent, "has an inconsistent directory: " + what);
}

bool ReadFailed(ArchiveProblem* problem) {
  if (errno == 0) return Fail(problem, ArchiveFault::kTruncated, "is truncated");
  return Fail(problem, ArchiveFault::kIo, "cannot be read: " + ErrnoText(errno));
}

std::string MemberDisplayForm(std::string_view raw_name) {
  std::string name(raw_name.substr(0, 64));
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return name;
}

bool CheckMemberLayout(int fd, uint64_t size, CentralDirectory* directory,
                       ArchiveProblem* problem) {
  std::vector<CentralEntry>& entries = directory->entries;
  const uint64_t directory_offset = directory->end.directory_offset;
  std::vector<Extent> extents;
  extents.reserve(entries.size());
  LocalHeader local;
  for (size_t i = 0; i < entries.size(); ++i) {
    CentralEntry& entry = entries[i];
    if (!ReadLocalHeader(fd, size, entry.local_header_offset, entry.raw_name.size(), &local,
                         problem)) {
      return false;
    }
    if (Get32(local.bytes.data()) != kLocalSignature) {
      return Inconsistent(problem, "no local header of " + MemberDisplayForm(entry.raw_name) +
                                       " at byte " + std::to_string(entry.local_header_offset));
    }
    entry.data_offset = entry.local_header_offset + local.bytes.size();
    if (entry.compressed_size > size - entry.data_offset) {
      return Fail(problem, ArchiveFault::kTruncated, "is truncated");
    }
    std::string why = LocalHeaderDiffers(local, entry);
    if (!why.empty()) return Inconsistent(problem, why);
    extents.push_back({i, entry.local_header_offset, entry.data_offset + entry.compressed_size});
  }

  // Members that share bytes are how the non-recursive zip bombs make a few
  // kilobytes unpack to gigabytes: whether the whole member is reused or a
  // member's data quotes the next one's local header, the extents overlap.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].data_end) {
      return Fail(problem, ArchiveFault::kOverlap, "has overlapping members (a zip bomb)");
    }
  }
  // Each record reaches the next one, the last the directory: bytes
  // between them are where a streaming extractor finds members of its own.
  for (size_t i = 0; i < extents.size(); ++i) {
    CentralEntry& entry = entries[extents[i].index];
    uint64_t data_end = extents[i].data_end;
    uint64_t next = i + 1 < extents.size() ? extents[i + 1].begin : directory_offset;
    if (data_end > next) {
      return Inconsistent(problem, "member data runs into the central directory");
    }
    entry.record_end = data_end;
    if ((entry.flags & kDescriptorFlag) != 0) {
      unsigned char descriptor[24];
      size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof descriptor, next - data_end));
      if (n > 0 && !ReadFullAt(fd, descriptor, n, data_end)) return ReadFailed(problem);
      size_t length = DescriptorLength(descriptor, n, entry);
      if (length == 0) {
        return Inconsistent(problem, "the data descriptor of " + MemberDisplayForm(entry.raw_name) +
                                         " is missing or disagrees");
      }
      entry.record_end += length;
    }
    if (entry.record_end < next && !CheckGap(fd, size, entry.record_end, next, problem)) {
      return false;
    }
  }
  // What comes before the first member (a self-extractor's program) is
  // scanned raw; it must not hold what an extractor would take for a
  // member or a directory.
  directory->stub_size = extents.empty() ? directory_offset : extents.front().begin;
  if (directory->stub_size > 0) {
    bool read_error = false;
    std::optional<StrayRecord> stray =
        FindStrayRecord(fd, size, 0, directory->stub_size, &read_error);
    if (read_error) return ReadFailed(problem);
    if (stray) return Inconsistent(problem, StrayRecordText(*stray));
  }
  return true;
}

}  // namespace tarnove::zip
