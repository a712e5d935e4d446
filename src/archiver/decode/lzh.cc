// SPDX-License-Identifier: GPL-2.0-or-later
// The LZ77 methods of LHA's family that ZOO and ARJ use: blocks of static
// Huffman codes (-lh5- in ZOO, ARJ's methods 1 to 3 over a larger window),
// and ARJ's method 4 with its unary-prefixed lengths and distances. Both
// read bits high bit first.
#include <algorithm>
#include <array>

#include "archiver/decode/format_decoders_internal.h"
#include "archiver/decode/lz_output.h"
#include "archiver/decode/unit_input.h"

namespace tarnove::decode {
namespace {

// Canonical codes as LHA and ARJ assign them (shorter codes first, codes of
// one length in symbol order), read high bit first. A code must fill its
// code space exactly, as their decoders demand, or be a single symbol sent
// on its own (then it takes no bits).
class MsbHuffman {
 public:
  static constexpr int kMaxBits = 16;
  static constexpr int kFastBits = 10;
  static constexpr int kMaxSymbols = 512;

  void Single(int symbol) { single_ = symbol; }
  bool Build(std::span<const uint8_t> lengths) {
    single_ = -1;
    count_.fill(0);
    for (uint8_t length : lengths) {
      if (length > kMaxBits) return false;
      ++count_[length];
    }
    count_[0] = 0;
    uint32_t code = 0;
    uint32_t index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
      first_[length] = code;
      offset_[length] = index;
      code = (code + count_[length]) << 1;
      index += count_[length];
    }
    // The codes of the longest length end exactly at the top of the space.
    if (code != (uint32_t{1} << (kMaxBits + 1))) return false;
    std::array<uint32_t, kMaxBits + 1> next = offset_;
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) symbols_[next[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    fast_.fill(0);
    for (int length = 1; length <= kFastBits; ++length) {
      for (uint32_t k = 0; k < count_[length]; ++k) {
        uint32_t symbol = symbols_[offset_[length] + k];
        uint32_t from = (first_[length] + k) << (kFastBits - length);
        uint32_t to = (first_[length] + k + 1) << (kFastBits - length);
        for (uint32_t v = from; v < to; ++v) fast_[v] = static_cast<uint16_t>(symbol << 5 | length);
      }
    }
    return true;
  }

  int Decode(MsbInput* in) const {
    if (single_ >= 0) return single_;
    uint16_t entry = fast_[in->Peek(kFastBits)];
    if (entry != 0) {
      in->Skip(entry & 0x1F);
      return entry >> 5;
    }
    uint32_t bits = in->Peek(kMaxBits);
    for (int length = kFastBits + 1; length <= kMaxBits; ++length) {
      uint32_t code = bits >> (kMaxBits - length);
      if (code - first_[length] < count_[length]) {
        in->Skip(length);
        return symbols_[offset_[length] + (code - first_[length])];
      }
    }
    return 0;  // not reached: the code is complete
  }

 private:
  int single_ = 0;
  std::array<uint32_t, kMaxBits + 1> count_{};
  std::array<uint32_t, kMaxBits + 1> first_{};
  std::array<uint32_t, kMaxBits + 1> offset_{};
  std::array<uint16_t, kMaxSymbols> symbols_{};
  std::array<uint16_t, 1 << kFastBits> fast_{};
};

class LzhDecoder final : public Decoder {
 public:
  LzhDecoder(const LzhParams& params, uint64_t size) : params_(params), out_(1 << 16, size) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t consumed = in_.Take(in, last);
    out_.Start(out);
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    while (true) {
      out_.Flush();
      if (out_.done()) return step(DecodeStatus::kEnd);
      if (out_.full()) return step(DecodeStatus::kMore);
      if (block_left_ == 0) {
        // The longest set of tables: 9 + 510 lengths of up to 25 bits, and
        // the two small ones.
        if (!in_.Ready(2048)) return step(DecodeStatus::kMore);
        bool sound = ReadBlockHeader();
        if (in_.overrun()) return Truncated(step);
        if (!sound) return step(DecodeStatus::kDamaged);
        continue;
      }
      if (!in_.Ready(8)) return step(DecodeStatus::kMore);
      int c = c_code_.Decode(&in_);
      if (c < 256) {
        if (in_.overrun()) return Truncated(step);
        out_.Literal(static_cast<uint8_t>(c));
      } else {
        uint32_t length = static_cast<uint32_t>(c) - 253;
        uint32_t p = static_cast<uint32_t>(p_code_.Decode(&in_));
        if (p > 1) p = (uint32_t{1} << (p - 1)) + in_.Bits(static_cast<int>(p) - 1);
        if (in_.overrun()) return Truncated(step);
        uint32_t distance = p + 1;
        if (distance > out_.total() || distance > params_.max_distance) {
          return step(DecodeStatus::kDamaged);
        }
        out_.Copy(distance, length);
      }
      --block_left_;
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  static constexpr int kNc = 510;  // 256 bytes and lengths 3 to 256
  static constexpr int kNt = 19;

  template <typename Step>
  DecodeStep Truncated(Step& step) {
    truncated_ = true;
    return step(DecodeStatus::kDamaged);
  }

  bool ReadBlockHeader() {
    block_left_ = in_.Bits(16);
    // As LHA's and ARJ's decoders count: 0 stands for 65536.
    if (block_left_ == 0) block_left_ = 65536;
    return ReadPtLengths(kNt, 5, 3, &t_code_) && ReadCLengths() &&
           ReadPtLengths(params_.np, params_.pbit, -1, &p_code_);
  }

  bool ReadPtLengths(int nn, int nbit, int special, MsbHuffman* code) {
    int n = static_cast<int>(in_.Bits(nbit));
    if (n == 0) {
      int c = static_cast<int>(in_.Bits(nbit));
      if (c >= nn) return false;
      code->Single(c);
      return true;
    }
    if (n > nn) return false;
    std::array<uint8_t, kNt> lengths{};
    int i = 0;
    while (i < n) {
      int c = static_cast<int>(in_.Bits(3));
      if (c == 7) {
        while (in_.Bits(1) != 0) {
          if (++c > MsbHuffman::kMaxBits || in_.overrun()) return false;
        }
      }
      lengths[i++] = static_cast<uint8_t>(c);
      if (i == special) {
        for (int zeros = static_cast<int>(in_.Bits(2)); zeros > 0 && i < nn; --zeros) {
          lengths[i++] = 0;
        }
      }
    }
    return code->Build(std::span<const uint8_t>(lengths.data(), nn));
  }

  bool ReadCLengths() {
    int n = static_cast<int>(in_.Bits(9));
    if (n == 0) {
      int c = static_cast<int>(in_.Bits(9));
      if (c >= kNc) return false;
      c_code_.Single(c);
      return true;
    }
    if (n > kNc) return false;
    std::array<uint8_t, kNc> lengths{};
    int i = 0;
    while (i < n) {
      if (in_.overrun()) return false;
      int c = t_code_.Decode(&in_);
      if (c <= 2) {
        int run = c == 0   ? 1
                  : c == 1 ? static_cast<int>(in_.Bits(4)) + 3
                           : static_cast<int>(in_.Bits(9)) + 20;
        if (i + run > n) return false;
        i += run;
      } else {
        lengths[i++] = static_cast<uint8_t>(c - 2);
      }
    }
    return c_code_.Build(lengths);
  }

  const LzhParams params_;
  MsbInput in_;
  LzOutput out_;
  uint32_t block_left_ = 0;
  MsbHuffman t_code_;
  MsbHuffman c_code_;
  MsbHuffman p_code_;
  bool truncated_ = false;
};

// A length code: up to 7 one bits, as many bits after them, 0 for a
// literal of 8 bits; a distance: up to 4 one bits after 9, as many bits.
class ArjFastDecoder final : public Decoder {
 public:
  explicit ArjFastDecoder(uint64_t size) : out_(1 << 15, size) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t consumed = in_.Take(in, last);
    out_.Start(out);
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    while (true) {
      out_.Flush();
      if (out_.done()) return step(DecodeStatus::kEnd);
      if (out_.full()) return step(DecodeStatus::kMore);
      if (!in_.Ready(8)) return step(DecodeStatus::kMore);
      uint32_t value = 0;
      int width = 0;
      while (width < 7 && in_.Bits(1) != 0) value += uint32_t{1} << width++;
      value += in_.Bits(width);
      if (value == 0) {
        uint8_t byte = static_cast<uint8_t>(in_.Bits(8));
        if (in_.overrun()) return Truncated(step);
        out_.Literal(byte);
        continue;
      }
      uint32_t offset = 0;
      width = 9;
      while (width < 13 && in_.Bits(1) != 0) offset += uint32_t{1} << width++;
      offset += in_.Bits(width);
      if (in_.overrun()) return Truncated(step);
      uint32_t distance = offset + 1;
      if (distance > out_.total()) return step(DecodeStatus::kDamaged);
      out_.Copy(distance, value + 2);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  template <typename Step>
  DecodeStep Truncated(Step& step) {
    truncated_ = true;
    return step(DecodeStatus::kDamaged);
  }

  MsbInput in_;
  LzOutput out_;
  bool truncated_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeLzhDecoder(const LzhParams& params, uint64_t size) {
  return std::make_unique<LzhDecoder>(params, size);
}

std::unique_ptr<Decoder> MakeArjFastDecoder(uint64_t size) {
  return std::make_unique<ArjFastDecoder>(size);
}

}  // namespace tarnove::decode
