// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/reduce.h"

#include <array>

#include "archiver/decode/bit_reader.h"
#include "archiver/decode/lz_output.h"

namespace tarnove::decode {
namespace {

constexpr uint8_t kDle = 144;

// Bits of a follower-set index: enough for N-1, and at least one.
int IndexBits(int n) {
  int bits = 1;
  while ((1 << bits) < n) ++bits;
  return bits;
}

class ReduceDecoder final : public Decoder {
 public:
  ReduceDecoder(int factor, uint64_t size)
      : factor_(factor), length_mask_((1u << (8 - factor)) - 1), out_(4096, size) {}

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
      bool ok = sets_read_ < 256 ? ReadSet(&cursor) : ReadByte(&cursor);
      if (!ok) {
        if (damaged_) return step(DecodeStatus::kDamaged);
        if (!last) return step(DecodeStatus::kMore);
        truncated_ = true;
        return step(DecodeStatus::kDamaged);
      }
      bits_.Commit(cursor);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  // One step of the follower sets, S(255) first: a set's size, or one of
  // its bytes. False when the bits run out (or the set is damaged, with
  // damaged_ set).
  bool ReadSet(BitCursor* cursor) {
    int j = 255 - sets_read_;
    uint32_t value;
    if (set_pos_ < 0) {
      if (!cursor->Take(6, &value)) return false;
      if (value > 32) {
        damaged_ = true;
        return false;
      }
      set_size_[j] = static_cast<uint8_t>(value);
      set_pos_ = 0;
    } else {
      if (!cursor->Take(8, &value)) return false;
      followers_[j][set_pos_++] = static_cast<uint8_t>(value);
    }
    if (set_pos_ == set_size_[j]) {
      set_pos_ = -1;
      ++sets_read_;
    }
    return true;
  }

  // One byte of the inner stream, through the follower set of the last.
  bool ReadByte(BitCursor* cursor) {
    uint32_t byte;
    int n = set_size_[last_];
    if (n == 0) {
      if (!cursor->Take(8, &byte)) return false;
    } else {
      uint32_t literal;
      if (!cursor->Take(1, &literal)) return false;
      if (literal) {
        if (!cursor->Take(8, &byte)) return false;
      } else {
        uint32_t index;
        if (!cursor->Take(IndexBits(n), &index)) return false;
        if (index >= static_cast<uint32_t>(n)) {
          damaged_ = true;
          return false;
        }
        byte = followers_[last_][index];
      }
    }
    last_ = static_cast<uint8_t>(byte);
    Expand(last_);
    return true;
  }

  // The DLE state machine over the inner stream.
  void Expand(uint8_t c) {
    switch (state_) {
      case 0:
        if (c == kDle) {
          state_ = 1;
        } else {
          out_.Literal(c);
        }
        break;
      case 1:
        if (c == 0) {
          out_.Literal(kDle);
          state_ = 0;
        } else {
          v_ = c;
          length_ = c & length_mask_;
          state_ = length_ == length_mask_ ? 2 : 3;
        }
        break;
      case 2:
        length_ += c;
        state_ = 3;
        break;
      default: {
        uint32_t distance = (static_cast<uint32_t>(v_) >> (8 - factor_)) * 256 + c + 1;
        out_.Copy(distance, length_ + 3);
        state_ = 0;
        break;
      }
    }
  }

  const int factor_;
  const uint32_t length_mask_;
  BitReader bits_;
  LzOutput out_;
  std::array<std::array<uint8_t, 32>, 256> followers_{};
  std::array<uint8_t, 256> set_size_{};
  int sets_read_ = 0;
  int set_pos_ = -1;  // -1: the set's size comes next
  uint8_t last_ = 0;
  int state_ = 0;
  uint8_t v_ = 0;
  uint32_t length_ = 0;
  bool damaged_ = false;
  bool truncated_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeReduceDecoder(int factor, uint64_t uncompressed_size) {
  return std::make_unique<ReduceDecoder>(factor, uncompressed_size);
}

}  // namespace tarnove::decode
