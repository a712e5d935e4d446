// SPDX-License-Identifier: GPL-2.0-or-later
// The input side of the decoders of the ARC, ZOO and ARJ methods. Packed
// bytes go into a small queue of the decoder's own, and one unit of the
// stream (a code, a symbol with its extra bits, a block's code tables) is
// read only once the queue holds the most that unit can take, or the
// member's last bytes: a unit is then never split across Decode calls.
// Reading past the end of the last bytes yields zero bits and marks the
// input overrun, which the decoder reports as a cut stream.
#ifndef TARNOVE_ARCHIVER_DECODE_UNIT_INPUT_H_
#define TARNOVE_ARCHIVER_DECODE_UNIT_INPUT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarnove::decode {

// kMsbFirst: each byte's high bit comes first and a field's high bit first
// (ARJ, LZH, ARC's old crunch); otherwise low bits first (compress-style
// LZW, squeeze, PAK).
template <bool kMsbFirst>
class UnitInput {
 public:
  // The most one unit may need.
  static constexpr size_t kCapacity = 8192;

  // Takes what fits of `in` into the queue and returns the count taken.
  // `last`: `in` ends the member's packed data.
  size_t Take(std::span<const uint8_t> in, bool last) {
    // Padding zeros that stood for bytes not yet given are dropped first.
    if (virtual_bits_ > 0 && !last_) {
      bits_ -= virtual_bits_;
      virtual_bits_ = 0;
      Clean();
    }
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    size_t n = std::min(in.size(), kCapacity - end_);
    if (n > 0) std::memcpy(buffer_.data() + end_, in.data(), n);
    end_ += n;
    last_ = last && n == in.size();
    return n;
  }

  // All of the member's bytes are in the queue.
  bool last() const { return last_; }
  // Real bytes not yet read (whole bytes still in the bit buffer count).
  size_t bytes_left() const { return (end_ - pos_) + (bits_ - virtual_bits_) / 8; }
  // Real bits not yet read.
  uint64_t bits_left() const { return uint64_t{end_ - pos_} * 8 + (bits_ - virtual_bits_); }
  // Whether a unit of at most `need` bytes may be read now.
  bool Ready(size_t need) const { return last_ || bytes_left() >= need; }
  // A read went past the end of the member's bytes.
  bool overrun() const { return overrun_; }

  // The next `n` (1 to 32) bits as a number, without taking them.
  uint32_t Peek(int n) {
    if (bits_ < n) Refill();
    if constexpr (kMsbFirst) {
      return static_cast<uint32_t>(acc_ >> (64 - n));
    } else {
      return static_cast<uint32_t>(acc_ & ((uint64_t{1} << n) - 1));
    }
  }
  void Skip(int n) {
    if (bits_ < n) Refill();
    if constexpr (kMsbFirst) {
      acc_ <<= n;
    } else {
      acc_ >>= n;
    }
    bits_ -= n;
    if (bits_ < virtual_bits_) {
      overrun_ = true;
      virtual_bits_ = bits_;
    }
  }
  uint32_t Bits(int n) {
    if (n == 0) return 0;
    uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  // Drops the bits up to the next byte boundary.
  void AlignToByte() { Skip(bits_ % 8); }

 private:
  void Refill() {
    while (bits_ <= 56) {
      uint64_t byte = 0;
      if (pos_ < end_) {
        byte = buffer_[pos_++];
      } else {
        virtual_bits_ += 8;
      }
      if constexpr (kMsbFirst) {
        acc_ |= byte << (56 - bits_);
      } else {
        acc_ |= byte << bits_;
      }
      bits_ += 8;
    }
  }
  // Clears the bits of the accumulator beyond the `bits_` in use.
  void Clean() {
    if (bits_ == 0) {
      acc_ = 0;
    } else if constexpr (kMsbFirst) {
      acc_ &= ~uint64_t{0} << (64 - bits_);
    } else {
      acc_ &= ~uint64_t{0} >> (64 - bits_);
    }
  }

  std::array<uint8_t, kCapacity> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool last_ = false;
  uint64_t acc_ = 0;
  int bits_ = 0;
  int virtual_bits_ = 0;
  bool overrun_ = false;
};

using MsbInput = UnitInput<true>;
using LsbInput = UnitInput<false>;

// The output side of the string-producing methods (LZW, squeeze, RLE): the
// bytes of the last string still to go out, and the member's declared size
// as a hard stop.
class PendingOutput {
 public:
  explicit PendingOutput(uint64_t limit) : remaining_(limit) {}
  void Start(std::span<uint8_t> out) {
    out_ = out;
    produced_ = 0;
  }
  size_t produced() const { return produced_; }
  bool done() const { return remaining_ == 0; }
  bool full() const { return produced_ == out_.size() || remaining_ == 0; }
  // Precondition: !full().
  void Put(uint8_t byte) {
    out_[produced_++] = byte;
    --remaining_;
  }
  // Writes as much of `bytes` as fits; returns the count written.
  size_t Write(const uint8_t* bytes, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>({n, out_.size() - produced_, remaining_}));
    std::memcpy(out_.data() + produced_, bytes, n);
    produced_ += n;
    remaining_ -= n;
    return n;
  }

 private:
  std::span<uint8_t> out_;
  size_t produced_ = 0;
  uint64_t remaining_;
};

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_UNIT_INPUT_H_
