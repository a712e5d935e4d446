// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/arc/arc_reader.h"

#include <array>
#include <vector>

#include "archiver/decode/format_decoders.h"
#include "formats/common/archive_input.h"

namespace tarnove::formats {
namespace {

using decode::FormatMethod;

// Reads ARC archives and their PAK variant. OpenArc builds a reader and has it walk the entries
// from offset 0, noting each member's method and data offset, then the PAK records and padding
// behind the end mark; a reader is handed out only if all of that succeeds. Member data is not
// decoded until Read is called, which uses the noted method and offset. LooksLikeArc is a
// separate, stricter test on the first bytes alone. One position, pos_, carries the walk from the
// entries into the trailer.
constexpr uint8_t kMark = 0x1A;
constexpr uint8_t kEndOfArchive = 0;
constexpr uint8_t kDirectory = 30;
constexpr uint8_t kEndOfDirectory = 31;
constexpr size_t kMaxDepth = 16;

// Entries with these methods are stepped over by ReadEntries and never become members.
bool InfoEntry(uint8_t method) { return method >= 20 && method <= 29; }
bool FileMethod(uint8_t method) { return method >= 1 && method <= 11; }

std::string MethodName(uint8_t method) {
  switch (method) {
    case 1:
    case 2:
      return "Stored";
    case 3:
      return "Packed";
    case 4:
      return "Squeeze";
    case 5:
    case 6:
    case 7:
    case 8:
      return "Crunch";
    case 9:
      return "Squash";
    case 10:
      return "Crush";
    case 11:
      return "Distill";
    default:
      return "M" + std::to_string(method);
  }
}

// The method is the index, and nothing checks it here: callers must keep it at 11 or below. Read
// does so by refusing members marked unreadable first. Slot 0 only fills the table, as 0 is the
// end mark.
FormatMethod DecoderFor(uint8_t method) {
  static constexpr std::array<FormatMethod, 12> kMethods = {
      FormatMethod::kStored,      FormatMethod::kStored,       FormatMethod::kStored,
      FormatMethod::kPacked,      FormatMethod::kSqueezed,     FormatMethod::kCrunched,
      FormatMethod::kCrunchedRle, FormatMethod::kCrunchedFast, FormatMethod::kCrunchedLzw,
      FormatMethod::kSquashed,    FormatMethod::kCrushed,      FormatMethod::kDistilled};
  return kMethods[method];
}

// The name field: 1 to 12 bytes ended by NUL; no control characters.
bool ReadName(const uint8_t* field, std::string* name) {
  size_t length = 0;
  while (length < 13 && field[length] != 0) {
    if (field[length] < 0x20 || field[length] == 0x7F) return false;
    ++length;
  }
  // A length of 13 means that the field holds no NUL. Bytes after the NUL are not looked at, and
  // bytes from 0x80 up are accepted.
  if (length == 0 || length == 13) return false;
  name->assign(reinterpret_cast<const char*>(field), length);
  return true;
}

bool Padding(uint8_t byte) { return byte == 0 || byte == 0x1A || byte == '\r' || byte == '\n'; }

class ArcReader final : public Reader {
 public:
  ArcReader(int fd, uint64_t size) : input_(fd, size) {}

  // The order matters: ReadTrailer starts at the pos_ that ReadEntries leaves just past the end
  // mark.
  bool Open(Problem* problem) { return ReadEntries(problem) && ReadTrailer(problem); }

  // Settled only once Open has run, since either half of the walk may set pak_.
  std::string Format() const override { return pak_ ? "PAK" : "ARC"; }
  const std::vector<Member>& Members() const override { return members_; }

  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    if (index >= members_.size()) {
      *reason = "is not in the archive";
      return false;
    }
    const Member& member = members_[index];
    // A directory has no data of its own, so it succeeds without the sink being called.
    if (member.directory) return true;
    if (!member.unreadable.empty()) {
      *reason = member.unreadable;
      return false;
    }
    uint8_t method = methods_[index];
    // Stored data cannot change size, so a mismatch is reported before anything is streamed: 90
    // packed bytes for a declared 100 yield less. Method 1 always matches, its size having been
    // copied from the packed size.
    if (method <= 2 && member.packed_size != member.size) {
      *reason = member.packed_size < member.size ? "yields less data than it declares"
                                                 : "yields more data than it declares";
      return false;
    }
    auto decoder = decode::MakeFormatDecoder(DecoderFor(method), member.size);
    PackedMember packed{offsets_[index], member.packed_size, member.size, member.crc, 16};
    return StreamMember(input_, packed, decoder.get(), sink, reason);
  }

 private:
  bool Fail(Problem* problem, Fault fault, const std::string& reason) {
    *problem = {fault, reason};
    return false;
  }

  bool ReadEntries(Problem* problem) {
    struct Directory {
      // Offset just past the directory's contents, its end mark included.
      uint64_t end;
      std::string prefix;
    };
    std::vector<Directory> directories;
    for (;;) {
      std::array<uint8_t, 29> h;
      // Two bytes come first because an end mark has no more; the full header is read again from
      // the same pos_ once the method gives its length.
      if (!input_.Read(pos_, std::span<uint8_t>(h.data(), 2), problem)) return false;
      if (h[0] != kMark) return Fail(problem, Fault::kDamaged, "has a damaged header");
      uint8_t method = h[1];
      if (method == kEndOfArchive) {
        pos_ += 2;
        if (!directories.empty()) return Fail(problem, Fault::kDamaged, "has a damaged header");
        return true;
      }
      if (method == kEndOfDirectory) {
        pos_ += 2;
        // The directory's length counts its two-byte end mark. A directory header at 0 with length
        // 100 ends at 29 + 100 = 129, so its mark must sit at 127.
        if (directories.empty() || pos_ != directories.back().end) {
          return Fail(problem, Fault::kInconsistent, "has an inconsistent directory");
        }
        directories.pop_back();
        continue;
      }
      if (method >= 0x80) {
        return Fail(problem, Fault::kUnsupported,
                    "has entries of kind " + std::to_string(method) + ", which cannot be read");
      }
      // Method 1 has no separate unpacked size, the last four bytes of the longer header.
      size_t header = method == 1 ? 25 : 29;
      if (!input_.Read(pos_, std::span<uint8_t>(h.data(), header), problem)) return false;
      std::string name;
      if (!ReadName(&h[2], &name)) return Fail(problem, Fault::kDamaged, "has a damaged header");
      uint64_t packed = Le32(&h[15]);
      uint64_t data = pos_ + header;
      // The sum is 64-bit, so a 32-bit length cannot wrap it round past this check.
      if (data + packed > input_.size()) return Fail(problem, Fault::kTruncated, "is truncated");
      if (!directories.empty() && data + packed > directories.back().end) {
        return Fail(problem, Fault::kInconsistent, "has an inconsistent directory");
      }
      if (InfoEntry(method)) {
        pos_ = data + packed;
        continue;
      }
      // Directories count towards this limit too.
      if (members_.size() >= kMaxMembers) {
        return Fail(problem, Fault::kUnsupported, "has more members than can be read");
      }
      Member member;
      std::string prefix = directories.empty() ? "" : directories.back().prefix;
      member.raw_name = prefix + name;
      member.packed_size = packed;
      member.dos_date = Le16(&h[19]);
      member.dos_time = Le16(&h[21]);
      member.crc = Le16(&h[23]);
      member.crc_bits = 16;
      member.size = method == 1 ? packed : Le32(&h[25]);
      member.method = MethodName(method);
      if (method == kDirectory) {
        // Tested before the push, so 16 open directories are allowed and a 17th is refused.
        if (directories.size() == kMaxDepth) {
          return Fail(problem, Fault::kUnsupported, "has directories nested too deep");
        }
        member.method = "Dir";
        member.directory = true;
        member.size = 0;
        member.crc_bits = 0;
        // Must come before member is moved into AddMember. The prefix carries all outer levels:
        // "B" inside "A" gives "A\B\".
        directories.push_back({data + packed, member.raw_name + "\\"});
        // Steps into the directory rather than over it, so its entries pass through this same
        // loop.
        pos_ = data;
      } else {
        // An unknown method does not fail the archive: the member is listed, its data skipped by
        // packed size, and only Read refuses it.
        if (!FileMethod(method)) {
          member.unreadable =
              "is packed with method " + std::to_string(method) + ", which cannot be read";
        }
        if (method == 10 || method == 11) pak_ = true;
        pos_ = data + packed;
      }
      AddMember(std::move(member), method, data);
    }
  }

  // Keeps members_, methods_ and offsets_ at the same length, so that one index serves all three.
  void AddMember(Member member, uint8_t method, uint64_t offset) {
    members_.push_back(std::move(member));
    methods_.push_back(method);
    offsets_.push_back(offset);
    if (!members_.back().directory) files_.push_back(members_.size() - 1);
  }

  // PAK's extended records: 0xFE, a type (0 ends them), the 1-based number
  // of the file they belong to (0: the archive), a 32-bit length, the data.
  // Type 1 is a comment, 2 a file's path, 3 a security envelope. Then only
  // transfer padding.
  bool ReadTrailer(Problem* problem) {
    std::array<uint8_t, 8> h;
    if (pos_ < input_.size()) {
      if (!input_.Read(pos_, std::span<uint8_t>(h.data(), 1), problem)) return false;
      while (h[0] == 0xFE) {
        pak_ = true;
        // Only two bytes, since the closing record has no more; asking for the full eight could
        // run past the end of the file.
        if (!input_.Read(pos_, std::span<uint8_t>(h.data(), 2), problem)) return false;
        if (h[1] == 0) {
          pos_ += 2;
          break;
        }
        if (h[1] > 3) return Fail(problem, Fault::kDamaged, "has a damaged header");
        if (!input_.Read(pos_, h, problem)) return false;
        uint32_t file = Le16(&h[2]);
        uint64_t length = Le32(&h[4]);
        uint64_t data = pos_ + 8;
        if (data + length > input_.size()) return Fail(problem, Fault::kTruncated, "is truncated");
        // An empty path is one PAK writes for a file in no directory.
        if (h[1] == 2 && length > 0) {
          // The number counts files only: after a directory A holding X and Y, file 1 is X. The
          // check also keeps file - 1 within files_.
          if (file == 0 || file > files_.size() || length > 256) {
            return Fail(problem, Fault::kDamaged, "has a damaged header");
          }
          std::string path(length, '\0');
          if (!input_.Read(data,
                           std::span<uint8_t>(reinterpret_cast<uint8_t*>(path.data()), path.size()),
                           problem)) {
            return false;
          }
          while (!path.empty() && path.back() == '\0') path.pop_back();
          // A path of nothing but NULs is empty by now and gets no separator, which leaves the
          // name as it was.
          if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
          Member& member = members_[files_[file - 1]];
          member.raw_name = path + member.raw_name;
        }
        pos_ = data + length;
        // A file may not stop right after a record. If another byte than 0xFE follows, the loop
        // ends and that byte must pass as padding.
        if (pos_ == input_.size()) return Fail(problem, Fault::kTruncated, "is truncated");
        if (!input_.Read(pos_, std::span<uint8_t>(h.data(), 1), problem)) return false;
      }
    }
    std::array<uint8_t, 4096> rest;
    // Every remaining byte is checked, 4096 at a time, so foreign data appended to the archive
    // makes Open fail.
    while (pos_ < input_.size()) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(rest.size(), input_.size() - pos_));
      if (!input_.Read(pos_, std::span<uint8_t>(rest.data(), n), problem)) return false;
      for (size_t i = 0; i < n; ++i) {
        if (!Padding(rest[i])) {
          return Fail(problem, Fault::kInconsistent, "has data after its end");
        }
      }
      pos_ += n;
    }
    return true;
  }

  static constexpr size_t kMaxMembers = kReaderMemoryLimit / 256;

  ArchiveInput input_;
  uint64_t pos_ = 0;
  bool pak_ = false;
  std::vector<Member> members_;
  std::vector<uint8_t> methods_;
  std::vector<uint64_t> offsets_;
  std::vector<size_t> files_;  // members that are files, in order, for PAK's records
};

}  // namespace

std::unique_ptr<Reader> OpenArc(int fd, uint64_t size, Problem* problem) {
  // Even an empty archive needs the two bytes of its end mark.
  if (size < 2) {
    *problem = {Fault::kNotArchive, "is not an ARC archive"};
    return nullptr;
  }
  auto reader = std::make_unique<ArcReader>(fd, size);
  if (!reader->Open(problem)) return nullptr;
  return reader;
}

// Stricter than the reader on purpose of telling formats apart: methods 12 to 19, which
// ReadEntries would list as unreadable, are turned down here.
bool LooksLikeArc(std::span<const uint8_t> head, uint64_t size) {
  if (head.size() < 2 || head[0] != kMark) return false;
  uint8_t method = head[1];
  // Two matching bytes prove little, so an empty archive counts only if the file holds nothing
  // else.
  if (method == kEndOfArchive) return size == 2;
  if (!FileMethod(method) && !InfoEntry(method) && method != kDirectory) return false;
  size_t header = method == 1 ? 25 : 29;
  // The whole first header must lie within head, as the fields below are read from it unchecked.
  if (head.size() < header || size < header) return false;
  std::string name;
  if (!ReadName(&head[2], &name)) return false;
  for (char c : name) {
    if (c == ' ') return false;
  }
  // A date of 0 is one that some writers leave when they keep none.
  const uint16_t date = Le16(&head[19]), time = Le16(&head[21]);
  // (1 << 5) | 1 is 33, month 1 and day 1 in a DOS date, so a zero date passes as 1 January 1980
  // and the time is still tested.
  if (!PlausibleDosTime(date == 0 ? (1 << 5) | 1 : date, time)) return false;
  uint64_t packed = Le32(&head[15]);
  if (method == 2 && Le32(&head[25]) != packed) return false;
  uint64_t next = header + packed;
  // The next entry's mark is tested only if head reaches it: with a 29-byte header and 100 packed
  // bytes, that is head[129]. A shorter head is no reason to refuse.
  if (next < head.size() && head[next] != kMark) return false;
  return true;
}

}  // namespace tarnove::formats
