// SPDX-License-Identifier: GPL-2.0-or-later
// PAK's distilling: LZ77 over an 8K window. In front, a tree of up to 628
// entries of a stated width (entry pairs are a node's two children; an
// entry at or past the count is the leaf of that value less the count);
// then, low bits first, symbols of that tree (a byte, 256 the end, a
// length from 3 otherwise), each length followed by a distance from a fixed
// code of 64 and as many low bits as the output so far can use.
#include <array>
#include <vector>

#include "archiver/decode/format_decoders_internal.h"
#include "archiver/decode/lz_output.h"
#include "archiver/decode/unit_input.h"

namespace tarnove::decode {
namespace {

constexpr std::array<uint8_t, 64> kOffsetLengths = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
// Each code's bits in the order they are read, the first in the low bit.
constexpr std::array<uint8_t, 64> kOffsetCodes = {
    0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
    0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
    0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
    0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff};

// (symbol << 4) | length for each value of the next 8 bits.
std::array<uint16_t, 256> OffsetTable() {
  std::array<uint16_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    for (int s = 0; s < 64; ++s) {
      if ((v & ((1 << kOffsetLengths[s]) - 1)) == kOffsetCodes[s]) {
        table[v] = static_cast<uint16_t>(s << 4 | kOffsetLengths[s]);
      }
    }
  }
  return table;
}

class DistillDecoder final : public Decoder {
 public:
  explicit DistillDecoder(uint64_t size) : out_(8192, size) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    static const std::array<uint16_t, 256> kOffsetTable = OffsetTable();
    size_t consumed = in_.Take(in, last);
    out_.Start(out);
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    if (nodes_.empty()) {
      if (!in_.Ready(3 + kMaxNodes * 2)) return step(DecodeStatus::kMore);
      bool sound = ReadTree();
      if (in_.overrun()) return Truncated(step);
      if (!sound) return step(DecodeStatus::kDamaged);
    }
    while (true) {
      out_.Flush();
      if (out_.done()) return step(DecodeStatus::kEnd);
      if (out_.full()) return step(DecodeStatus::kMore);
      if (!in_.Ready(16)) return step(DecodeStatus::kMore);
      // The first bits through the table, the rest of a long code bit by bit.
      const uint32_t coded = table_[in_.Peek(kTableBits)];
      in_.Skip(static_cast<int>(coded & kLengthMask));
      uint32_t symbol = coded >> kValueShift;
      if ((coded & kLeaf) == 0) {
        uint32_t node = symbol;
        while (true) {
          uint32_t value = nodes_[node + in_.Bits(1)];
          if (value >= nodes_.size()) {
            symbol = value - static_cast<uint32_t>(nodes_.size());
            break;
          }
          node = value;
        }
      }
      if (symbol < 256) {
        if (in_.overrun()) return Truncated(step);
        out_.Literal(static_cast<uint8_t>(symbol));
        continue;
      }
      if (symbol == 256) {
        if (in_.overrun()) return Truncated(step);
        return step(DecodeStatus::kEnd);
      }
      uint32_t length = symbol - 254;
      uint16_t entry = kOffsetTable[in_.Peek(8)];
      in_.Skip(entry & 0x0F);
      int extra = out_.total() >= kFullWindow ? 7 : ExtraBits(out_.total());
      uint32_t distance = ((uint32_t{entry} >> 4) << extra) + in_.Bits(extra) + 1;
      if (in_.overrun()) return Truncated(step);
      if (distance > out_.total()) return step(DecodeStatus::kDamaged);
      out_.Copy(distance, length);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  static constexpr size_t kMaxNodes = 0x274;
  static constexpr int kMaxDepth = 64;
  // A table entry: the symbol (a leaf reached within kTableBits) or the
  // node where the code goes on, the bits it took, and kLeaf for a leaf.
  static constexpr int kTableBits = 10;
  static constexpr uint32_t kLengthMask = 0x1F;
  static constexpr uint32_t kLeaf = 0x20;
  static constexpr int kValueShift = 6;
  // From here on every distance has 7 low bits.
  static constexpr uint64_t kFullWindow = 0x2000 - 0x3c;

  template <typename Step>
  DecodeStep Truncated(Step& step) {
    truncated_ = true;
    return step(DecodeStatus::kDamaged);
  }

  // The distance's low bits: more as the window fills.
  static int ExtraBits(uint64_t pos) {
    int extra = 0;
    for (uint64_t bound = 0x40; extra < 7 && pos >= bound - 0x3c; bound <<= 1) ++extra;
    return extra;
  }

  // The tree must be a tree: every node reached once from the root, no
  // path deeper than 64, every node a pair within the entries.
  bool ReadTree() {
    uint32_t count = in_.Bits(8);
    count |= in_.Bits(8) << 8;
    int width = static_cast<int>(in_.Bits(8));
    if (count < 2 || count > kMaxNodes || width < 1 || width > 16) return false;
    std::vector<uint32_t> nodes(count);
    for (uint32_t& node : nodes) node = in_.Bits(width);
    root_ = count - 2;
    std::vector<bool> seen(count);
    std::vector<std::pair<uint32_t, int>> stack = {{root_, 1}};
    seen[root_] = true;
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      if (depth > kMaxDepth) return false;
      for (uint32_t child : {nodes[node], nodes[node + 1]}) {
        if (child >= count) continue;
        if (child + 1 >= count || seen[child]) return false;
        seen[child] = true;
        stack.push_back({child, depth + 1});
      }
    }
    nodes_ = std::move(nodes);
    BuildTable();
    return true;
  }

  // Every code's first kTableBits bits (low bit first) walked once: most
  // symbols are then one lookup instead of a step per bit.
  void BuildTable() {
    const uint32_t count = static_cast<uint32_t>(nodes_.size());
    table_.assign(size_t{1} << kTableBits, 0);
    for (uint32_t v = 0; v < table_.size(); ++v) {
      uint32_t node = root_;
      for (uint32_t bits = 1;; ++bits) {
        const uint32_t value = nodes_[node + ((v >> (bits - 1)) & 1)];
        if (value >= count) {
          table_[v] = (value - count) << kValueShift | kLeaf | bits;
          break;
        }
        if (bits == kTableBits) {
          table_[v] = value << kValueShift | bits;
          break;
        }
        node = value;
      }
    }
  }

  LsbInput in_;
  LzOutput out_;
  std::vector<uint32_t> nodes_;
  std::vector<uint32_t> table_;
  uint32_t root_ = 0;
  bool truncated_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeDistillDecoder(uint64_t size) {
  return std::make_unique<DistillDecoder>(size);
}

}  // namespace tarnove::decode
