// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/shrink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "archiver/decode/bit_reader.h"

namespace tarnove::decode {
namespace {

constexpr int kCodes = 8192;  // 13 bits
constexpr uint16_t kFree = 0xFFFF;
constexpr uint32_t kControl = 256;

class ShrinkDecoder final : public Decoder {
 public:
  explicit ShrinkDecoder(uint64_t size) : remaining_(size) {
    parent_.fill(kFree);
    leaf_index_.fill(-1);
    // Codes 257 and up start free; the bytes and 256 never are.
    free_bits_.fill(~uint64_t{0});
    for (int c = 0; c <= 256; ++c) free_bits_[c / 64] &= ~(uint64_t{1} << (c % 64));
  }

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    bits_.Start(in);
    size_t produced = 0;
    auto step = [&](DecodeStatus status) { return DecodeStep{bits_.consumed(), produced, status}; };
    while (true) {
      // The string of the last code goes out first.
      size_t n = std::min<uint64_t>({kCodes - string_out_, out.size() - produced, remaining_});
      std::memcpy(out.data() + produced, string_.data() + string_out_, n);
      string_out_ += n;
      produced += n;
      remaining_ -= n;
      if (remaining_ == 0) return step(DecodeStatus::kEnd);
      if (produced == out.size()) return step(DecodeStatus::kMore);

      bits_.Fill();
      BitCursor cursor = bits_.Cursor();
      uint32_t code;
      if (!cursor.Take(code_size_, &code)) {
        if (!last) return step(DecodeStatus::kMore);
        truncated_ = true;
        return step(DecodeStatus::kDamaged);
      }
      bits_.Commit(cursor);
      if (!Code(code)) return step(DecodeStatus::kDamaged);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  // Takes one code; false when the stream is damaged. Leaves the code's
  // string in string_[string_begin_, kCodes).
  bool Code(uint32_t code) {
    if (control_) {
      control_ = false;
      if (code == 1) {
        if (code_size_ == 13) return false;
        ++code_size_;
        return true;
      }
      if (code == 2) {
        PartialClear();
        return true;
      }
      return false;
    }
    if (code == kControl) {
      control_ = true;
      return true;
    }
    if (prev_ < 0) {
      if (code > 255) return false;
      SetLiteral(code);
      prev_ = static_cast<int>(code);
      return true;
    }
    if (code < 256) {
      SetLiteral(code);
    } else if (parent_[code] != kFree) {
      if (!Expand(code)) return false;
    } else if (static_cast<int>(code) == next_free_) {
      // The code being defined right now: the last string and its own
      // first byte. The last string is still in the buffer.
      if (string_begin_ == 0) return false;
      std::memmove(string_.data() + string_begin_ - 1, string_.data() + string_begin_,
                   kCodes - string_begin_);
      --string_begin_;
      string_[kCodes - 1] = string_[string_begin_];
    } else {
      return false;
    }
    string_out_ = string_begin_;
    if (next_free_ < kCodes) Add(next_free_, prev_, string_[string_begin_]);
    prev_ = static_cast<int>(code);
    return true;
  }

  void SetLiteral(uint32_t code) {
    string_begin_ = kCodes - 1;
    string_[string_begin_] = static_cast<uint8_t>(code);
    string_out_ = string_begin_;
  }

  // Writes the string of a defined code at the end of the buffer. A chain
  // longer than the table, or one through a freed code, is damage (a
  // partial clear can leave a code's prefix freed).
  bool Expand(uint32_t code) {
    size_t begin = kCodes;
    while (code >= 256) {
      if (begin == 1 || parent_[code] == kFree) return false;
      string_[--begin] = suffix_[code];
      code = parent_[code];
    }
    string_[--begin] = static_cast<uint8_t>(code);
    string_begin_ = begin;
    return true;
  }

  // The table keeps, for each code, how many codes in use name it as their
  // prefix, and the codes in use that none names (the leaves), so that a
  // partial clear costs what it frees: a stream of nothing but clears
  // cannot make the decoder scan the whole table for each.
  void Add(int code, int prefix, uint8_t suffix) {
    parent_[code] = static_cast<uint16_t>(prefix);
    suffix_[code] = suffix;
    free_bits_[code / 64] &= ~(uint64_t{1} << (code % 64));
    if (children_[code] == 0) AddLeaf(code);
    if (prefix >= 257 && children_[prefix]++ == 0 && parent_[prefix] != kFree) RemoveLeaf(prefix);
    next_free_ = LowestFree(code + 1);
  }

  // Frees every code that no code in use extends, as they stood before the
  // clear: a prefix left without children waits for the next clear.
  void PartialClear() {
    std::vector<uint16_t> leaves = leaves_;
    for (uint16_t code : leaves) {
      RemoveLeaf(code);
      int prefix = parent_[code];
      parent_[code] = kFree;
      free_bits_[code / 64] |= uint64_t{1} << (code % 64);
      if (prefix >= 257 && --children_[prefix] == 0 && parent_[prefix] != kFree) {
        AddLeaf(prefix);
      }
    }
    next_free_ = LowestFree(257);
  }

  void AddLeaf(int code) {
    leaf_index_[code] = static_cast<int16_t>(leaves_.size());
    leaves_.push_back(static_cast<uint16_t>(code));
  }
  void RemoveLeaf(int code) {
    int at = leaf_index_[code];
    if (at < 0) return;
    uint16_t moved = leaves_.back();
    leaves_[at] = moved;
    leaf_index_[moved] = static_cast<int16_t>(at);
    leaves_.pop_back();
    leaf_index_[code] = -1;
  }

  // The lowest free code from `from` on, or kCodes.
  int LowestFree(int from) const {
    for (int word = from / 64; word < kCodes / 64; ++word) {
      uint64_t bits = free_bits_[word];
      if (word == from / 64) bits &= ~uint64_t{0} << (from % 64);
      if (bits != 0) return word * 64 + __builtin_ctzll(bits);
    }
    return kCodes;
  }

  uint64_t remaining_;
  BitReader bits_;
  int code_size_ = 9;
  bool control_ = false;
  bool truncated_ = false;
  int prev_ = -1;
  int next_free_ = 257;
  std::array<uint16_t, kCodes> parent_;
  std::array<uint8_t, kCodes> suffix_{};
  std::array<uint16_t, kCodes> children_{};
  std::array<int16_t, kCodes> leaf_index_;
  std::array<uint64_t, kCodes / 64> free_bits_;
  std::vector<uint16_t> leaves_;
  std::array<uint8_t, kCodes> string_{};
  size_t string_begin_ = kCodes;
  size_t string_out_ = kCodes;
};

}  // namespace

std::unique_ptr<Decoder> MakeShrinkDecoder(uint64_t uncompressed_size) {
  return std::make_unique<ShrinkDecoder>(uncompressed_size);
}

}  // namespace tarnove::decode
