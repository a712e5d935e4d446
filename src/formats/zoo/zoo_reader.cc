// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zoo/zoo_reader.h"

#include <array>
#include <vector>

#include "archiver/decode/format_decoders.h"
#include "formats/common/archive_input.h"
#include "formats/common/crc16.h"

namespace tarnove::formats {
namespace {

// Reads ZOO archives by walking the chain of directory entries once and decoding members on
// demand. OpenZoo builds a ZooReader and hands it out only if Open succeeds; Open checks the
// header with LooksLikeZoo, then follows the next offsets, refusing entries or data that overlap
// or leave the file. It fills three vectors that share one index: members, methods and data
// offsets. Read uses them to pick a decoder and stream one member's data.
constexpr uint32_t kTag = 0xFDC4A7DC;
constexpr size_t kArchiveHeader = 34;
constexpr size_t kEntry = 51;       // the fields of every entry
constexpr size_t kEntryType2 = 56;  // and those of type 2

class ZooReader final : public Reader {
 public:
  ZooReader(int fd, uint64_t size) : input_(fd, size) {}

  bool Open(Problem* problem);

  std::string Format() const override { return "ZOO"; }
  const std::vector<Member>& Members() const override { return members_; }

  // Members that Open listed but cannot decode are refused with the reason stored there, so no
  // method above 2 gets as far as the choice of decoder.
  bool Read(size_t index, const Sink& sink, std::string* reason) override {
    if (index >= members_.size()) {
      *reason = "is not in the archive";
      return false;
    }
    const Member& member = members_[index];
    if (!member.unreadable.empty()) {
      *reason = member.unreadable;
      return false;
    }
    uint8_t method = methods_[index];
    // Stored data is as long as its content, so differing sizes are reported before anything
    // reaches the sink.
    if (method == 0 && member.packed_size != member.size) {
      *reason = member.packed_size < member.size ? "yields less data than it declares"
                                                 : "yields more data than it declares";
      return false;
    }
    decode::FormatMethod format = method == 0   ? decode::FormatMethod::kStored
                                  : method == 1 ? decode::FormatMethod::kZooLzw
                                                : decode::FormatMethod::kLh5;
    auto decoder = decode::MakeFormatDecoder(format, member.size);
    PackedMember packed{offsets_[index], member.packed_size, member.size, member.crc, 16};
    return StreamMember(input_, packed, decoder.get(), sink, reason);
  }

 private:
  bool Fail(Problem* problem, Fault fault, const std::string& reason) {
    *problem = {fault, reason};
    return false;
  }

  // Bounds the memory a long chain of entries can take, allowing 256 bytes a member.
  static constexpr size_t kMaxMembers = kReaderMemoryLimit / 256;

  ArchiveInput input_;
  std::vector<Member> members_;
  // This and offsets_ run parallel to members_: Open appends to all three together, and Read uses
  // one index for them all.
  std::vector<uint8_t> methods_;
  std::vector<uint64_t> offsets_;
};

bool ZooReader::Open(Problem* problem) {
  std::array<uint8_t, kArchiveHeader> head;
  if (!input_.Read(0, head, problem)) return false;
  if (!LooksLikeZoo(head, input_.size())) {
    return Fail(problem, Fault::kNotArchive, "is not a ZOO archive");
  }
  // The chain only goes forward, so it ends; every entry lies past the one
  // before it, and every member's data past its entry.
  uint64_t pos = Le32(&head[24]);
  // The lowest offset at which the next entry may start: the end of the header, then the end of
  // the last entry or of its member's data.
  uint64_t floor = kArchiveHeader;
  for (;;) {
    if (pos < floor) return Fail(problem, Fault::kInconsistent, "has an inconsistent directory");
    std::array<uint8_t, kEntryType2> e;
    // Only the 51 bytes common to both types are read at first, since a type 1 entry may end the
    // file right there.
    if (!input_.Read(pos, std::span<uint8_t>(e.data(), kEntry), problem)) return false;
    if (Le32(&e[0]) != kTag || (e[4] != 1 && e[4] != 2)) {
      return Fail(problem, Fault::kDamaged, "has a damaged header");
    }
    uint8_t type = e[4];
    uint64_t next = Le32(&e[6]);
    size_t length = kEntry;
    std::string long_name, dir_name;
    if (type == 2) {
      // Read again at 56 bytes to reach the length of the variable part, and then once more with
      // that part included, as the CRC covers it all.
      if (!input_.Read(pos, e, problem)) return false;
      size_t variable = Le16(&e[51]);
      std::vector<uint8_t> entry(kEntryType2 + variable);
      if (!input_.Read(pos, entry, problem)) return false;
      uint16_t crc = Le16(&entry[54]);
      // The entry's CRC was computed with its own field as zero.
      entry[54] = entry[55] = 0;
      if (Crc16(0, entry) != crc) return Fail(problem, Fault::kDamaged, "has a damaged header");
      // The long name and the directory, each with its length first.
      if (variable >= 2) {
        size_t name_length = entry[kEntryType2], dir_length = entry[kEntryType2 + 1];
        // The two length bytes count as part of the variable part: with 6 bytes, the names may
        // take 4 in all.
        if (2 + name_length + dir_length > variable) {
          return Fail(problem, Fault::kDamaged, "has a damaged header");
        }
        auto text = [&](size_t at, size_t n) {
          std::string s(reinterpret_cast<const char*>(&entry[at]), n);
          while (!s.empty() && s.back() == '\0') s.pop_back();
          return s;
        };
        long_name = text(kEntryType2 + 2, name_length);
        dir_name = text(kEntryType2 + 2 + name_length, dir_length);
      }
      length = kEntryType2 + variable;
    }
    // Tested before the name and data are looked at, so those fields may hold anything in the
    // closing entry. A type 2 entry has had its CRC checked by now.
    if (next == 0) break;
    if (next < pos + length) {
      return Fail(problem, Fault::kInconsistent, "has an inconsistent directory");
    }
    bool deleted = e[30] != 0;
    uint8_t method = e[5];
    uint64_t data = Le32(&e[10]);
    Member member;
    member.dos_date = Le16(&e[14]);
    member.dos_time = Le16(&e[16]);
    member.crc = Le16(&e[18]);
    member.crc_bits = 16;
    member.size = Le32(&e[20]);
    member.packed_size = Le32(&e[24]);
    // A deleted entry only has to lead on to the next; its name, method and data offset are not
    // checked.
    if (!deleted) {
      size_t n = 0;
      while (n < 13 && e[38 + n] != 0) ++n;
      // The short name must have 1 to 12 characters and a NUL, even where a long name replaces it.
      if (n == 0 || n == 13) return Fail(problem, Fault::kDamaged, "has a damaged header");
      std::string short_name(reinterpret_cast<const char*>(&e[38]), n);
      member.raw_name = long_name.empty() ? short_name : long_name;
      if (!dir_name.empty()) member.raw_name = dir_name + "/" + member.raw_name;
      // The sum is made in 64 bits, so two 32-bit fields cannot wrap it back into the file.
      if (data < pos + length || data + member.packed_size > input_.size()) {
        return Fail(
            problem,
            data + member.packed_size > input_.size() ? Fault::kTruncated : Fault::kInconsistent,
            data + member.packed_size > input_.size() ? "is truncated"
                                                      : "has an inconsistent directory");
      }
      // Refuses data that starts before the next entry and runs into it. Data starting beyond the
      // next entry passes here, but raises `floor` above `next`, so the following round refuses
      // it.
      if (data + member.packed_size > next && next > data) {
        return Fail(problem, Fault::kInconsistent, "has an inconsistent directory");
      }
      member.method = method == 0 ? "Stored" : method == 1 ? "LZW" : "-lh5-";
      // The member stays in the list with its method number, and only reading it fails; the rest
      // of the archive remains usable.
      if (method > 2) {
        member.method = "M" + std::to_string(method);
        member.unreadable =
            "is packed with method " + std::to_string(method) + ", which cannot be read";
      }
      if (members_.size() >= kMaxMembers) {
        return Fail(problem, Fault::kUnsupported, "has more members than can be read");
      }
      members_.push_back(std::move(member));
      methods_.push_back(method);
      offsets_.push_back(data);
      floor = std::max(pos + length, data + members_.back().packed_size);
    } else {
      // Only the entry itself is stepped over, as a deleted member's data offset and size were not
      // checked.
      floor = pos + length;
    }
    pos = next;
  }
  return true;
}

}  // namespace

std::unique_ptr<Reader> OpenZoo(int fd, uint64_t size, Problem* problem) {
  auto reader = std::make_unique<ZooReader>(fd, size);
  if (!reader->Open(problem)) {
    // A file shorter than the header fails in the first read as truncated, but it gives no sign of
    // being ZOO at all, so the fault is changed. Longer files keep the fault Open set.
    if (problem->fault == Fault::kTruncated && size < kArchiveHeader) {
      *problem = {Fault::kNotArchive, "is not a ZOO archive"};
    }
    return nullptr;
  }
  return reader;
}

bool LooksLikeZoo(std::span<const uint8_t> head, uint64_t size) {
  // Has to come first: the checks below index up to byte 32 of `head`.
  if (head.size() < kArchiveHeader) return false;
  if (Le32(&head[20]) != kTag) return false;
  uint32_t start = Le32(&head[24]);
  uint32_t minus = Le32(&head[28]);
  // The sum wraps to 0 in 32 bits when the second field is the negation of the first: 42 +
  // 0xFFFFFFD6 = 2^32.
  if (static_cast<uint32_t>(start + minus) != 0) return false;
  if (start < kArchiveHeader || start >= size) return false;
  return head[32] >= 1 && head[32] <= 2;
}

}  // namespace tarnove::formats
