// SPDX-License-Identifier: GPL-2.0-or-later
// ARC's packing (0x90 runs) as a filter over another decoder's output, the
// input passed through for ARC's plain packing, and squeezing (Huffman
// codes over packed bytes).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "archiver/decode/format_decoders_internal.h"
#include "archiver/decode/unit_input.h"

namespace tarnove::decode {
namespace {

class PassThrough final : public Decoder {
 public:
  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t n = std::min(in.size(), out.size());
    if (n > 0) std::memcpy(out.data(), in.data(), n);  // an empty input may have no data
    bool end = last && n == in.size();
    return {n, n, end ? DecodeStatus::kEnd : DecodeStatus::kMore};
  }
};

constexpr uint8_t kDle = 0x90;

// 0x90 0 is the byte 0x90; 0x90 N (N > 0) repeats the byte before it until
// it has come N times in all, as ARC's own unpacker does it: a count of 1
// adds nothing, and the byte before a count is the last one that was not a
// 0x90 0. A count with no byte before it has no meaning and is damage.
class Rle90Filter final : public Decoder {
 public:
  Rle90Filter(std::unique_ptr<Decoder> inner, uint64_t size)
      : inner_(std::move(inner)), out_(size) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    out_.Start(out);
    size_t consumed = 0;
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    while (true) {
      while (repeat_ > 0 && !out_.full()) {
        size_t n = std::min<size_t>(repeat_, run_.size());
        n = out_.Write(run_.data(), n);
        repeat_ -= n;
      }
      if (out_.done()) return step(DecodeStatus::kEnd);
      if (out_.full()) return step(DecodeStatus::kMore);
      if (stage_pos_ < stage_end_) {
        if (!Expand()) return step(DecodeStatus::kDamaged);
        continue;
      }
      if (inner_done_) {
        if (dle_) {
          truncated_ = true;
          return step(DecodeStatus::kDamaged);
        }
        return step(DecodeStatus::kEnd);
      }
      DecodeStep inner = inner_->Decode(in.subspan(consumed), last, stage_);
      consumed += inner.consumed;
      stage_pos_ = 0;
      stage_end_ = inner.produced;
      if (inner.status == DecodeStatus::kDamaged) {
        reason_ = inner_->Reason();
        return step(DecodeStatus::kDamaged);
      }
      if (inner.status == DecodeStatus::kEnd) inner_done_ = true;
      if (inner.status == DecodeStatus::kMore && inner.consumed == 0 && inner.produced == 0) {
        return step(DecodeStatus::kMore);
      }
    }
  }

  std::string Reason() const override {
    if (!reason_.empty()) return reason_;
    return truncated_ ? "is truncated" : "has damaged data";
  }

 private:
  // Expands staged bytes while there is room; false on damage.
  bool Expand() {
    while (stage_pos_ < stage_end_ && repeat_ == 0 && !out_.full()) {
      uint8_t byte = stage_[stage_pos_++];
      if (dle_) {
        dle_ = false;
        if (byte == 0) {
          out_.Put(kDle);
        } else {
          if (!have_last_) return false;
          repeat_ = byte - 1;
        }
      } else if (byte == kDle) {
        dle_ = true;
      } else {
        out_.Put(byte);
        if (!have_last_ || run_[0] != byte) run_.fill(byte);
        have_last_ = true;
      }
    }
    return true;
  }

  std::unique_ptr<Decoder> inner_;
  PendingOutput out_;
  std::array<uint8_t, 4096> stage_;
  size_t stage_pos_ = 0;
  size_t stage_end_ = 0;
  bool inner_done_ = false;
  bool dle_ = false;
  bool have_last_ = false;
  std::array<uint8_t, 256> run_{};
  size_t repeat_ = 0;
  bool truncated_ = false;
  std::string reason_;
};

// The tree: a count of nodes (at most 256), then two 16-bit children per
// node, a child >= 0 naming a node and -(v + 1) the leaf of value v, 256
// being the end of the data, which ARC leaves out: its data end with the
// last whole code. Codes are read low bit first.
class SqueezeDecoder final : public Decoder {
 public:
  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t consumed = in_.Take(in, last);
    out_.Start(out);
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    if (!have_tree_) {
      if (!in_.Ready(2 + 256 * 4)) return step(DecodeStatus::kMore);
      if (!ReadTree()) return step(DecodeStatus::kDamaged);
      have_tree_ = true;
    }
    while (!out_.full()) {
      if (!in_.Ready(kMaxDepth / 8 + 1)) return step(DecodeStatus::kMore);
      int node = 0;
      int value = -1;
      for (int depth = 0; depth < kMaxDepth && value < 0; ++depth) {
        int child = children_[node][in_.Bits(1)];
        if (child < 0) {
          value = -(child + 1);
        } else {
          node = child;
        }
      }
      // ARC writes no end symbol: its data end with the last whole code.
      if (in_.overrun()) return step(DecodeStatus::kEnd);
      if (value < 0) return step(DecodeStatus::kDamaged);  // a loop in the tree
      if (value == kEnd) return step(DecodeStatus::kEnd);
      out_.Put(static_cast<uint8_t>(value));
    }
    return step(DecodeStatus::kMore);
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  static constexpr int kEnd = 256;
  // No path of a sound tree of 256 nodes is longer.
  static constexpr int kMaxDepth = 257;

  bool ReadTree() {
    int count = static_cast<int>(in_.Bits(8));
    count |= static_cast<int>(in_.Bits(8)) << 8;
    if (count > 256) return false;
    if (count == 0) {
      // Only the end symbol: either bit ends the data.
      children_.assign(1, {-(kEnd + 1), -(kEnd + 1)});
      return !in_.overrun() || (truncated_ = true, false);
    }
    children_.assign(count, {0, 0});
    for (auto& node : children_) {
      for (int& child : node) {
        uint32_t low = in_.Bits(8);
        child = static_cast<int16_t>(low | in_.Bits(8) << 8);
        if (child >= count || child < -(kEnd + 1)) return false;
      }
    }
    if (in_.overrun()) {
      truncated_ = true;
      return false;
    }
    return true;
  }

  LsbInput in_;
  PendingOutput out_{kUnlimited};
  bool have_tree_ = false;
  bool truncated_ = false;
  std::vector<std::array<int, 2>> children_;
};

}  // namespace

std::unique_ptr<Decoder> MakePassThrough() { return std::make_unique<PassThrough>(); }

std::unique_ptr<Decoder> MakeRle90Filter(std::unique_ptr<Decoder> inner, uint64_t size) {
  return std::make_unique<Rle90Filter>(std::move(inner), size);
}

std::unique_ptr<Decoder> MakeSqueezeDecoder() { return std::make_unique<SqueezeDecoder>(); }

}  // namespace tarnove::decode
