// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/arj/arj_reader.h"

#include <ctime>
#include <vector>

#include "archiver/decode/crc32.h"
#include "archiver/decode/format_decoders.h"
#include "formats/common/archive_input.h"

namespace tarnove::formats {
namespace {

// Lists an ARJ archive in one pass over its headers, then unpacks single members on request.
// OpenArj checks the two id bytes and runs Open, which walks the headers with ReadHeader, jumps
// over the packed data and records where each member's data starts. Read later uses that record to
// pick a decoder and stream the data, so damage in packed data shows only there, while a damaged
// header or a cut file makes opening fail. LooksLikeArj is separate and judges only the bytes it
// is given.
constexpr size_t kMaxHeader = 2600;
constexpr size_t kFixedPart = 30;
constexpr uint8_t kGarbled = 0x01;
constexpr uint8_t kVolume = 0x04;   // continues in the next volume
constexpr uint8_t kExtFile = 0x08;  // in a file header: starts in the previous one
constexpr uint8_t kMainHeader = 2;
constexpr uint8_t kDirectory = 3;
constexpr uint8_t kUnixHost = 2;

// `crc` points at the four little-endian bytes stored right after the header, so the caller must
// have read those as well. The id and the size field lie outside the sum.
bool HeaderCrcMatches(std::span<const uint8_t> header, const uint8_t* crc) {
  return decode::Crc32(0, header) == Le32(crc);
}

// ARJ on Unix stores the modification time as seconds since 1970; the
// others as MS-DOS date and time.
void DosTime(uint8_t host, uint32_t stamp, uint16_t* date, uint16_t* time) {
  if (host != kUnixHost) {
    *time = static_cast<uint16_t>(stamp & 0xFFFF);
    *date = static_cast<uint16_t>(stamp >> 16);
    return;
  }
  time_t t = static_cast<time_t>(stamp);
  struct tm tm {};
  // The date keeps the years since 1980 in seven bits, so only 1980 to 2107 fit and other years
  // give 0 for both. 25 January 2025 at 12:00 becomes 45 << 9 | 1 << 5 | 25 = 0x5A39 and 12 << 11
  // = 0x6000.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) {
    *date = *time = 0;
    return;
  }
  *date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

// Fill bytes accepted after the end header; a byte of another value there makes Open fail.
bool Padding(uint8_t byte) { return byte == 0 || byte == 0x1A || byte == '\r' || byte == '\n'; }

// Members and Read rely on a successful Open, which OpenArj sees to before it hands the reader
// out.
class ArjReader final : public Reader {
 public:
  ArjReader(int fd, uint64_t size) : input_(fd, size) {}

  bool Open(Problem* problem);

  std::string Format() const override { return "ARJ"; }
  const std::vector<Member>& Members() const override { return members_; }

  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    if (index >= members_.size()) {
      *reason = "is not in the archive";
      return false;
    }
    const Member& member = members_[index];
    // Succeeds without calling the sink, even if the header declares a size; labels take this way
    // too.
    if (member.directory) return true;
    if (!member.unreadable.empty()) {
      *reason = member.unreadable;
      return false;
    }
    uint8_t method = methods_[index];
    // Stored data is its own output, so unequal sizes are refused before the sink gets a byte: 5
    // packed bytes for a size of 9 yield too little, 9 for 5 too much.
    if (method == 0 && member.packed_size != member.size) {
      *reason = member.packed_size < member.size ? "yields less data than it declares"
                                                 : "yields more data than it declares";
      return false;
    }
    // Methods 1 to 3 share one decoder. Those above 4 do not get this far, since Open marked them
    // unreadable.
    decode::FormatMethod format = method == 0   ? decode::FormatMethod::kStored
                                  : method == 4 ? decode::FormatMethod::kArjFast
                                                : decode::FormatMethod::kArjLzh;
    auto decoder = decode::MakeFormatDecoder(format, member.size);
    PackedMember packed{offsets_[index], member.packed_size, member.size, member.crc, 32};
    return StreamMember(input_, packed, decoder.get(), sink, reason);
  }

 private:
  bool Fail(Problem* problem, Fault fault, const std::string& reason) {
    *problem = {fault, reason};
    return false;
  }

  // Reads the header at pos_ into header_ (empty for the end) and moves
  // past it and its extended headers.
  bool ReadHeader(Problem* problem) {
    uint8_t id[4];
    if (!input_.Read(pos_, id, problem)) return false;
    if (id[0] != 0x60 || id[1] != 0xEA)
      return Fail(problem, Fault::kDamaged, "has a damaged header");
    size_t size = Le16(&id[2]);
    pos_ += 4;
    header_.clear();
    // The end header is just the id and a zero size, with no CRC or extended headers. pos_ is
    // already past it, where Open starts looking for trailing data.
    if (size == 0) return true;
    // The lower bound is what lets Open index the fixed fields, up to header_[23], without further
    // checks.
    if (size > kMaxHeader || size < kFixedPart) {
      return Fail(problem, Fault::kDamaged, "has a damaged header");
    }
    header_.resize(size + 4);
    if (!input_.Read(pos_, header_, problem)) return false;
    if (!HeaderCrcMatches(std::span<const uint8_t>(header_.data(), size), &header_[size])) {
      return Fail(problem, Fault::kDamaged, "has a damaged header");
    }
    // Drops the CRC so that ReadName, which searches up to header_.size(), cannot take its bytes
    // for part of a name or comment.
    header_.resize(size);
    pos_ += size + 4;
    // Extended headers follow until a length of 0. Their content is used only for its CRC, but
    // they must be walked because the packed data starts right after them.
    for (;;) {
      uint8_t length[2];
      if (!input_.Read(pos_, length, problem)) return false;
      pos_ += 2;
      size_t ext = Le16(length);
      if (ext == 0) return true;
      std::vector<uint8_t> extended(ext + 4);
      if (!input_.Read(pos_, extended, problem)) return false;
      if (!HeaderCrcMatches(std::span<const uint8_t>(extended.data(), ext), &extended[ext])) {
        return Fail(problem, Fault::kDamaged, "has a damaged header");
      }
      pos_ += ext + 4;
    }
  }

  // The name after the fixed part, ended by NUL within the header; then the
  // comment, ended the same way.
  bool ReadName(std::string* name) const {
    // The first header byte says where the name starts. With 30 and the name WORDS.TXT, the name's
    // NUL is at 39 and that of an empty comment at 40, so the header needs at least 41 bytes.
    size_t first = header_[0];
    if (first < kFixedPart || first >= header_.size()) return false;
    size_t end = first;
    while (end < header_.size() && header_[end] != 0) ++end;
    if (end == header_.size()) return false;
    name->assign(reinterpret_cast<const char*>(&header_[first]), end - first);
    size_t comment_end = end + 1;
    while (comment_end < header_.size() && header_[comment_end] != 0) ++comment_end;
    return comment_end < header_.size();
  }

  static constexpr size_t kMaxMembers = kReaderMemoryLimit / 256;

  ArchiveInput input_;
  uint64_t pos_ = 0;
  std::vector<uint8_t> header_;
  // These three run in parallel: one index stands for the same member in each, so they must grow
  // together.
  std::vector<Member> members_;
  std::vector<uint8_t> methods_;
  std::vector<uint64_t> offsets_;
};

bool ArjReader::Open(Problem* problem) {
  if (!ReadHeader(problem)) return false;
  std::string archive_name;
  if (header_.empty() || header_[6] != kMainHeader || !ReadName(&archive_name)) {
    return Fail(problem, Fault::kDamaged, "has a damaged header");
  }
  if (header_[4] & kVolume) {
    return Fail(problem, Fault::kUnsupported, "is a multi-volume ARJ part, which cannot be read");
  }
  for (;;) {
    if (!ReadHeader(problem)) return false;
    if (header_.empty()) break;
    Member member;
    // A second main header counts as damage, so an archive joined to the end of another's members
    // is not read as one.
    if (!ReadName(&member.raw_name) || header_[6] == kMainHeader) {
      return Fail(problem, Fault::kDamaged, "has a damaged header");
    }
    uint8_t flags = header_[4];
    if (flags & (kVolume | kExtFile)) {
      return Fail(problem, Fault::kUnsupported, "is a multi-volume ARJ part, which cannot be read");
    }
    // Tested before the member is added, so a file made of very many small headers cannot grow the
    // lists without bound.
    if (members_.size() >= kMaxMembers) {
      return Fail(problem, Fault::kUnsupported, "has more members than can be read");
    }
    uint8_t method = header_[5];
    DosTime(header_[3], Le32(&header_[8]), &member.dos_date, &member.dos_time);
    member.packed_size = Le32(&header_[12]);
    member.size = Le32(&header_[16]);
    member.crc = Le32(&header_[20]);
    member.crc_bits = 32;
    member.method = method == 0 ? "Stored" : "ARJ " + std::to_string(method);
    uint64_t data = pos_;
    // Summed in 64 bits, so a packed size near 4 GiB cannot wrap. It also keeps pos_ within the
    // file when the loop moves past the data.
    if (data + member.packed_size > input_.size()) {
      return Fail(problem, Fault::kTruncated, "is truncated");
    }
    // Type 2 was refused above, so types 0 and 1 remain as files with data.
    if (header_[6] == kDirectory || header_[6] > 3) {
      // Directories, volume and chapter labels hold no data.
      member.directory = true;
      member.crc_bits = 0;
      if (header_[6] != kDirectory) member.method = "Label";
    } else if (flags & kGarbled) {
      member.unreadable = "is encrypted";
    } else if (method > 4) {
      member.unreadable =
          "is packed with method " + std::to_string(method) + ", which cannot be read";
    }
    members_.push_back(std::move(member));
    methods_.push_back(method);
    offsets_.push_back(data);
    // Taken from members_.back() because `member` has been moved from.
    pos_ = data + members_.back().packed_size;
  }
  std::vector<uint8_t> rest(4096);
  while (pos_ < input_.size()) {
    // The last block is cut to what is left: 5000 bytes are read as 4096 and then 904.
    size_t n = static_cast<size_t>(std::min<uint64_t>(rest.size(), input_.size() - pos_));
    if (!input_.Read(pos_, std::span<uint8_t>(rest.data(), n), problem)) return false;
    for (size_t i = 0; i < n; ++i) {
      if (!Padding(rest[i])) return Fail(problem, Fault::kInconsistent, "has data after its end");
    }
    pos_ += n;
  }
  return true;
}

}  // namespace

std::unique_ptr<Reader> OpenArj(int fd, uint64_t size, Problem* problem) {
  uint8_t id[2] = {0, 0};
  if (size < 4 || !ArchiveInput(fd, size).Read(0, id, problem) || id[0] != 0x60 || id[1] != 0xEA) {
    // A failed read keeps its I/O fault, so that a disk error is not reported as a foreign file.
    if (problem->fault != Fault::kIo) *problem = {Fault::kNotArchive, "is not an ARJ archive"};
    return nullptr;
  }
  auto reader = std::make_unique<ArjReader>(fd, size);
  if (!reader->Open(problem)) return nullptr;
  return reader;
}

bool LooksLikeArj(std::span<const uint8_t> head, uint64_t size) {
  if (head.size() < 4 || head[0] != 0x60 || head[1] != 0xEA) return false;
  size_t basic = Le16(&head[2]);
  // Four bytes of id and size, the basic header and four of CRC must all be in `head`: a basic
  // header of 40 bytes needs 48. One cut off by a short `head` is not recognised.
  if (basic < kFixedPart || basic > kMaxHeader || head.size() < 4 + basic + 4) return false;
  // `size` is the whole file's and is checked apart from the length of `head`.
  if (size < 4 + basic + 4) return false;
  std::span<const uint8_t> header = head.subspan(4, basic);
  if (!HeaderCrcMatches(header, &head[4 + basic])) return false;
  return header[0] >= kFixedPart && header[0] < basic && header[6] == kMainHeader;
}

}  // namespace tarnove::formats
