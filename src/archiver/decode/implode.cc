// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/implode.h"

#include <vector>

#include "archiver/decode/bit_reader.h"
#include "archiver/decode/lz_output.h"
#include "archiver/decode/shannon_fano.h"

namespace tarnove::decode {
namespace {

// Decodes an imploded stream in two phases: Decode feeds single bytes to ReadTreeByte until
// tree_count_ trees are built, then calls ReadSymbol for one literal or match at a time. Both
// helpers read through a cursor that Decode commits only when they report progress, so a step that
// runs out of bits changes nothing and is repeated from its start once more input arrives. Decoded
// bytes pass through out_, which is flushed and checked for its end and for room before the next
// step.
class ImplodeDecoder final : public Decoder {
 public:
  ImplodeDecoder(uint16_t flags, uint64_t size)
      : large_window_((flags & 0x0002) != 0),
        literal_tree_((flags & 0x0004) != 0),
        tree_count_(literal_tree_ ? 3 : 2),
        min_match_(literal_tree_ ? 3 : 2),
        out_(large_window_ ? 8192 : 4096, size) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    bits_.Start(in);
    out_.Start(out);
    auto step = [&](DecodeStatus status) {
      return DecodeStep{bits_.consumed(), out_.produced(), status};
    };
    while (true) {
      out_.Flush();
      if (out_.done()) return step(DecodeStatus::kEnd);
      if (out_.full()) return step(DecodeStatus::kMore);
      bits_.Fill();
      BitCursor cursor = bits_.Cursor();
      int rc = trees_read_ < tree_count_ ? ReadTreeByte(&cursor) : ReadSymbol(&cursor);
      if (rc < 0) return step(DecodeStatus::kDamaged);
      if (rc == 0) {
        if (!last) return step(DecodeStatus::kMore);
        // With the last input already given, a step short of bits can never finish, so it counts
        // as truncation and Reason words it differently from damage.
        truncated_ = true;
        return step(DecodeStatus::kDamaged);
      }
      bits_.Commit(cursor);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  // The trees in order: literal (if any, 256 values), length, distance (64
  // each). Returns 1 on progress, 0 when the bits run out, -1 on damage.
  int ReadTreeByte(BitCursor* cursor) {
    uint32_t byte;
    if (!cursor->Take(8, &byte)) return 0;
    // The count byte is one less than the number of bytes that follow: 0x0F announces 16, and 0
    // still announces one.
    if (tree_bytes_left_ < 0) {
      tree_bytes_left_ = static_cast<int>(byte) + 1;
      tree_data_.clear();
      return 1;
    }
    tree_data_.push_back(static_cast<uint8_t>(byte));
    if (--tree_bytes_left_ > 0) return 1;
    tree_bytes_left_ = -1;
    int which = trees_read_ + (literal_tree_ ? 0 : 1);  // 0 literal, 1 length, 2 distance
    std::vector<uint8_t> lengths;
    if (!ExpandTreeLengths(tree_data_, which == 0 ? 256 : 64, &lengths)) return -1;
    ShannonFanoTree* tree = which == 0 ? &literals_ : which == 1 ? &lengths_ : &distances_;
    if (!tree->Build(lengths)) return -1;
    ++trees_read_;
    return 1;
  }

  // One literal or one match, whole.
  int ReadSymbol(BitCursor* cursor) {
    uint32_t flag;
    if (!cursor->Take(1, &flag)) return 0;
    if (flag) {
      uint32_t byte;
      if (literal_tree_) {
        int rc = literals_.Decode(cursor, &byte);
        if (rc <= 0) return rc;
      } else if (!cursor->Take(8, &byte)) {
        return 0;
      }
      out_.Literal(static_cast<uint8_t>(byte));
      return 1;
    }
    // The distance tree supplies six high bits, so the low bits decide the reach: (63 << 6 | 63) +
    // 1 = 4096, or with seven low bits (63 << 7 | 127) + 1 = 8192.
    int low_bits = large_window_ ? 7 : 6;
    uint32_t low, high, length;
    if (!cursor->Take(low_bits, &low)) return 0;
    int rc = distances_.Decode(cursor, &high);
    if (rc <= 0) return rc;
    rc = lengths_.Decode(cursor, &length);
    if (rc <= 0) return rc;
    // 63 is the largest length symbol and says that one more byte adds to it: with extra 10 and a
    // minimum match of 3 the copy is 63 + 10 + 3 = 76 bytes.
    if (length == 63) {
      uint32_t extra;
      if (!cursor->Take(8, &extra)) return 0;
      length += extra;
    }
    // Distances reach the window's size at most; before the first byte the
    // window holds zeros, as the format says.
    uint32_t distance = ((high << low_bits) | low) + 1;
    out_.Copy(distance, length + min_match_);
    return 1;
  }

  // These two stay above the members whose initialisers read them, as C++ initialises in
  // declaration order.
  const bool large_window_;
  const bool literal_tree_;
  const int tree_count_;
  const uint32_t min_match_;
  BitReader bits_;
  LzOutput out_;
  int trees_read_ = 0;
  int tree_bytes_left_ = -1;  // -1: a tree's count byte comes next
  std::vector<uint8_t> tree_data_;
  ShannonFanoTree literals_;
  ShannonFanoTree lengths_;
  ShannonFanoTree distances_;
  bool truncated_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeImplodeDecoder(uint16_t flags, uint64_t uncompressed_size) {
  return std::make_unique<ImplodeDecoder>(flags, uncompressed_size);
}

}  // namespace tarnove::decode
