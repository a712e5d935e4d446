// SPDX-License-Identifier: GPL-2.0-or-later
// The LZW methods of ARC, PAK and ZOO. Each keeps a table of strings as
// (prefix code, last byte) and writes a code's string backwards into a
// buffer as long as the table; every walk through the table is bounded by
// that length, so a table that a hostile stream made cyclic is damage, not
// a hang.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "archiver/decode/format_decoders_internal.h"
#include "archiver/decode/unit_input.h"

namespace tarnove::decode {
namespace {

// One code's string, built from its last byte back to its first; then
// written out, perhaps over several Decode calls.
template <size_t kMax>
class StringBuffer {
 public:
  void Clear() { begin_ = out_ = kMax; }
  // False when the string would be longer than the table allows.
  bool Push(uint8_t byte) {
    if (begin_ == 0) return false;
    bytes_[--begin_] = byte;
    return true;
  }
  void Finish() { out_ = begin_; }
  bool pending() const { return out_ < kMax; }
  void Drain(PendingOutput* out) { out_ += out->Write(bytes_.data() + out_, kMax - out_); }

 private:
  std::array<uint8_t, kMax> bytes_;
  size_t begin_ = kMax;
  size_t out_ = kMax;
};

// ARC 5 to 7: 12-bit codes, high bits first, and a table of 4096 whose
// slots a hash of (prefix, byte) chooses, collisions chained and then
// probed linearly from 101 slots on, as ARC placed them. The 256 bytes go
// in first the same way, so the code of a byte is its hash slot. No clear
// code and no end code: the data end with the input.
class OldCrunchDecoder final : public Decoder {
 public:
  OldCrunchDecoder(bool fast_hash, uint64_t size) : fast_hash_(fast_hash), out_(size) {
    for (int byte = 0; byte < 256; ++byte) Insert(kNoPrefix, static_cast<uint8_t>(byte));
  }

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t consumed = in_.Take(in, last);
    out_.Start(out);
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    while (true) {
      string_.Drain(&out_);
      if (out_.done()) return step(DecodeStatus::kEnd);
      if (string_.pending()) return step(DecodeStatus::kMore);
      if (!in_.Ready(2)) return step(DecodeStatus::kMore);
      if (in_.last() && in_.bits_left() < 12) return step(DecodeStatus::kEnd);
      if (!Code(static_cast<int>(in_.Bits(12)))) return step(DecodeStatus::kDamaged);
    }
  }

 private:
  static constexpr int kSize = 4096;
  static constexpr uint16_t kNoPrefix = 0xFFFF;
  struct Entry {
    bool used = false;
    uint16_t next = 0;  // the next slot of the collision chain; 0 ends it
    uint16_t prefix = kNoPrefix;
    uint8_t byte = 0;
  };

  bool Code(int code) {
    string_.Clear();
    if (last_code_ < 0) {
      const Entry& entry = table_[code];
      if (!entry.used || entry.prefix != kNoPrefix) return false;
      string_.Push(entry.byte);
      string_.Finish();
      last_code_ = code;
      last_first_ = entry.byte;
      return true;
    }
    int walk = code;
    if (!table_[code].used) {
      // The code about to be defined: the last string and its first byte.
      string_.Push(last_first_);
      walk = last_code_;
    }
    while (table_[walk].prefix != kNoPrefix) {
      if (!string_.Push(table_[walk].byte)) return false;
      walk = table_[walk].prefix;
    }
    uint8_t first = table_[walk].byte;
    if (!string_.Push(first)) return false;
    string_.Finish();
    if (free_ > 0) {
      Insert(static_cast<uint16_t>(last_code_), first);
      --free_;
    }
    last_code_ = code;
    last_first_ = first;
    return true;
  }

  void Insert(uint16_t prefix, uint8_t byte) {
    uint32_t key = uint32_t{prefix} + byte;
    uint32_t slot;
    if (fast_hash_) {
      slot = ((key & 0xFFFF) * 15073u) & 0xFFF;
    } else {
      // The middle 12 bits of the square; unsigned arithmetic keeps them
      // as ARC's 32-bit product did.
      uint32_t local = (key | 0x0800) & 0xFFFF;
      slot = ((local * local) >> 6) & 0xFFF;
    }
    if (table_[slot].used) {
      while (table_[slot].next != 0) slot = table_[slot].next;
      uint32_t probe = (slot + 101) & 0xFFF;
      while (table_[probe].used) probe = (probe + 1) & 0xFFF;
      table_[slot].next = static_cast<uint16_t>(probe);
      slot = probe;
    }
    table_[slot] = {true, 0, prefix, byte};
  }

  const bool fast_hash_;
  MsbInput in_;
  PendingOutput out_;
  StringBuffer<kSize + 1> string_;
  std::array<Entry, kSize> table_;
  int free_ = kSize - 256;
  int last_code_ = -1;
  uint8_t last_first_ = 0;
};

// The dynamic LZW of compress, which ARC 8 and 9 write, and of ZOO: codes
// low bits first from 9 bits up to `max_bits`, one more bit each time the
// table reaches a power of two, and the clear code 256. compress reads
// codes in groups of eight and drops the rest of a group after a clear, so
// ARC's do too; ZOO has no groups, and an end code 257.
class DynamicLzwDecoder final : public Decoder {
 public:
  struct Config {
    int max_bits;
    bool bits_byte;  // the stream starts with a byte holding max_bits
    bool zoo;        // ZOO: no groups, end code 257
  };

  DynamicLzwDecoder(const Config& config, uint64_t size)
      : config_(config),
        first_free_(config.zoo ? 258 : 257),
        max_codes_(1 << config.max_bits),
        need_bits_byte_(config.bits_byte),
        out_(size),
        next_(first_free_) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t consumed = in_.Take(in, last);
    out_.Start(out);
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    while (true) {
      string_.Drain(&out_);
      if (out_.done()) return step(DecodeStatus::kEnd);
      if (string_.pending()) return step(DecodeStatus::kMore);
      if (need_bits_byte_) {
        if (!in_.Ready(1)) return step(DecodeStatus::kMore);
        uint32_t bits = in_.Bits(8);
        if (in_.overrun()) return Truncated(step);
        if (static_cast<int>(bits) != config_.max_bits) return step(DecodeStatus::kDamaged);
        need_bits_byte_ = false;
      }
      // A code and the rest of its group.
      if (!in_.Ready(16)) return step(DecodeStatus::kMore);
      if (in_.last() && in_.bits_left() < static_cast<uint64_t>(code_size_)) {
        return config_.zoo ? Truncated(step) : step(DecodeStatus::kEnd);
      }
      int code = static_cast<int>(in_.Bits(code_size_));
      ++count_;
      if (code == kClear) {
        if (!config_.zoo && count_ % 8 != 0) {
          // The group's rest, which may run past the end: then the data end.
          for (int skip = code_size_ * (8 - count_ % 8); skip > 0; skip -= 32) {
            in_.Skip(std::min(skip, 32));
          }
        }
        code_size_ = 9;
        next_ = first_free_;
        prev_ = -1;
        count_ = 0;
        continue;
      }
      if (config_.zoo && code == kZooEnd) return step(DecodeStatus::kEnd);
      if (!Code(code)) return step(DecodeStatus::kDamaged);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  static constexpr int kClear = 256;
  static constexpr int kZooEnd = 257;
  static constexpr int kMaxCodes = 8192;

  template <typename Step>
  DecodeStep Truncated(Step& step) {
    truncated_ = true;
    return step(DecodeStatus::kDamaged);
  }

  bool Code(int code) {
    string_.Clear();
    if (prev_ < 0) {
      if (code > 255) return false;
      string_.Push(static_cast<uint8_t>(code));
      string_.Finish();
      prev_ = code;
      prev_first_ = static_cast<uint8_t>(code);
      return true;
    }
    int walk = code;
    if (code == next_ && next_ < max_codes_) {
      string_.Push(prev_first_);
      walk = prev_;
    } else if (code >= next_ || (code > 255 && code < first_free_)) {
      return false;
    }
    while (walk > 255) {
      if (!string_.Push(suffix_[walk])) return false;
      walk = prefix_[walk];
    }
    uint8_t first = static_cast<uint8_t>(walk);
    if (!string_.Push(first)) return false;
    string_.Finish();
    if (next_ < max_codes_) {
      prefix_[next_] = static_cast<uint16_t>(prev_);
      suffix_[next_] = first;
      ++next_;
      if (next_ < max_codes_ && (next_ & (next_ - 1)) == 0) ++code_size_;
    }
    prev_ = code;
    prev_first_ = first;
    return true;
  }

  const Config config_;
  const int first_free_;
  const int max_codes_;
  bool need_bits_byte_;
  LsbInput in_;
  PendingOutput out_;
  StringBuffer<kMaxCodes + 1> string_;
  std::array<uint16_t, kMaxCodes> prefix_{};
  std::array<uint8_t, kMaxCodes> suffix_{};
  int code_size_ = 9;
  int next_;
  int prev_ = -1;
  uint8_t prev_first_ = 0;
  int count_ = 0;  // codes read since the start or the last clear
  bool truncated_ = false;
};

// PAK's crushing: LZW of up to 8192 codes whose width starts at 1 bit, with
// a flag bit before each code while literals have been common (over 125 of
// the last 500 codes), literals then in 8 bits; without the flags literals
// share the code space, their bits inverted. Code 256 ends the data. Once
// the table is full, each new string replaces the least used one found by
// a walk of ageing counts. Low bits first.
class CrushDecoder final : public Decoder {
 public:
  CrushDecoder() {
    for (int c = 0; c < 256; ++c) {
      parent_[c] = -1;
      byte_[c] = static_cast<uint8_t>(c);
    }
  }

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t consumed = in_.Take(in, last);
    out_.Start(out);
    auto step = [&](DecodeStatus status) { return DecodeStep{consumed, out_.produced(), status}; };
    while (true) {
      string_.Drain(&out_);
      if (string_.pending()) return step(DecodeStatus::kMore);
      if (!in_.Ready(3)) return step(DecodeStatus::kMore);
      int symbol;
      if (literal_flags_) {
        if (in_.Bits(1) != 0) {
          symbol = static_cast<int>(in_.Bits(size_)) + 256;
        } else {
          symbol = static_cast<int>(in_.Bits(8));
        }
      } else {
        symbol = static_cast<int>(in_.Bits(size_));
        if (symbol < 256) symbol ^= 0xFF;
      }
      if (in_.overrun()) {
        truncated_ = true;
        return step(DecodeStatus::kDamaged);
      }
      if (symbol == kEnd) return step(DecodeStatus::kEnd);
      if (!Symbol(symbol)) return step(DecodeStatus::kDamaged);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  static constexpr int kCodes = 8192;
  static constexpr int kEnd = 256;
  static constexpr int kFirst = 257;
  static constexpr int kRing = 500;

  bool Symbol(int symbol) {
    if (symbol > count_ || (prev_ < 0 && symbol >= count_) || symbol >= kCodes) return false;
    // The string and all its prefixes are fresh again; a code not yet
    // defined is the last string and one more byte.
    int mark = symbol == count_ ? prev_ : symbol;
    for (int steps = 0; mark >= 0; ++steps) {
      if (steps > kCodes) return false;
      usage_[mark] = 4;
      mark = parent_[mark];
    }
    if (ring_[ring_index_]) --recent_strings_;
    ring_[ring_index_] = symbol >= 256;
    if (ring_[ring_index_]) ++recent_strings_;
    ring_index_ = (ring_index_ + 1) % kRing;
    bool many_literals = recent_strings_ < 375;
    if (many_literals != literal_flags_) {
      literal_flags_ = many_literals;
      next_bump_ = (1 << size_) - (literal_flags_ ? 0 : 256);
    }

    if (count_ < kCodes) {
      if (prev_ >= 0) {
        int first;
        if (!FirstByte(symbol < count_ ? symbol : prev_, &first)) return false;
        parent_[count_] = static_cast<int16_t>(prev_);
        byte_[count_] = static_cast<uint8_t>(first);
        usage_[count_] = 2;
        ++count_;
      }
    } else {
      int least = 0, least_usage = INT_MAX, index = usage_index_;
      do {
        if (++index == kCodes) index = kFirst;
        if (usage_[index] < least_usage) {
          least = index;
          least_usage = usage_[index];
        }
        if (usage_[index] > INT_MIN) --usage_[index];
        if (usage_[index] == 0) break;
      } while (index != usage_index_);
      usage_index_ = index;
      parent_[least] = static_cast<int16_t>(prev_);
      int first;
      if (!FirstByte(symbol, &first)) return false;
      byte_[least] = static_cast<uint8_t>(first);
      usage_[least] = 2;
    }
    prev_ = symbol;

    string_.Clear();
    int walk = symbol;
    for (int steps = 0; walk >= 0; ++steps) {
      if (!string_.Push(byte_[walk])) return false;
      walk = parent_[walk];
    }
    string_.Finish();

    if (count_ - kFirst >= next_bump_) {
      ++size_;
      next_bump_ = (1 << size_) - (literal_flags_ ? 0 : 256);
    }
    return true;
  }

  bool FirstByte(int code, int* first) const {
    for (int steps = 0; parent_[code] >= 0; ++steps) {
      if (steps > kCodes) return false;
      code = parent_[code];
    }
    *first = byte_[code];
    return true;
  }

  LsbInput in_;
  PendingOutput out_{kUnlimited};
  StringBuffer<kCodes + 1> string_;
  std::array<int16_t, kCodes> parent_{};
  std::array<uint8_t, kCodes> byte_{};
  std::array<int, kCodes> usage_{};
  std::array<bool, kRing> ring_{};
  int ring_index_ = 0;
  int recent_strings_ = 0;
  bool literal_flags_ = true;
  int size_ = 1;
  int next_bump_ = 2;
  int usage_index_ = kFirst;
  int count_ = kFirst;
  int prev_ = -1;
  bool truncated_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeOldCrunchDecoder(bool fast_hash, uint64_t size) {
  return std::make_unique<OldCrunchDecoder>(fast_hash, size);
}

std::unique_ptr<Decoder> MakeCompressLzwDecoder(int max_bits, bool bits_byte, uint64_t size) {
  return std::make_unique<DynamicLzwDecoder>(DynamicLzwDecoder::Config{max_bits, bits_byte, false},
                                             size);
}

std::unique_ptr<Decoder> MakeZooLzwDecoder(uint64_t size) {
  return std::make_unique<DynamicLzwDecoder>(DynamicLzwDecoder::Config{13, false, true}, size);
}

std::unique_ptr<Decoder> MakeCrushDecoder() { return std::make_unique<CrushDecoder>(); }

}  // namespace tarnove::decode
