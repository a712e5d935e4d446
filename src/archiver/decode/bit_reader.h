// SPDX-License-Identifier: GPL-2.0-or-later
// The bit input the old methods share: bits taken from the low end of each
// byte first, as shrink, reduce, implode and deflate store them. Callers
// decode one whole symbol from a copy (BitCursor) and commit it only when
// the copy held enough bits, so a symbol split across two Decode calls is
// simply decoded again once more input has come.
#ifndef TARNOVE_ARCHIVER_DECODE_BIT_READER_H_
#define TARNOVE_ARCHIVER_DECODE_BIT_READER_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnove::decode {

// A view of the buffered bits that a symbol is decoded from.
class BitCursor {
 public:
  BitCursor(uint64_t bits, int count) : bits_(bits), count_(count) {}
  // False when fewer than `n` (at most 32) bits are left; nothing is taken.
  bool Take(int n, uint32_t* value) {
    if (count_ < n) return false;
    *value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return true;
  }
  int count() const { return count_; }
  uint64_t bits() const { return bits_; }

 private:
  uint64_t bits_;
  int count_;
};

class BitReader {
 public:
  // Starts a Decode call's input.
  void Start(std::span<const uint8_t> in) {
    in_ = in;
    pos_ = 0;
  }
  // Bytes of this call's input taken into the buffer.
  size_t consumed() const { return pos_; }
  bool input_left() const { return pos_ < in_.size(); }

  // Buffers as many bits as the input has, up to 56.
  void Fill() {
    while (count_ <= 48 && pos_ < in_.size()) {
      bits_ |= uint64_t{in_[pos_++]} << count_;
      count_ += 8;
    }
  }
  BitCursor Cursor() const { return BitCursor(bits_, count_); }
  void Commit(const BitCursor& cursor) {
    bits_ = cursor.bits();
    count_ = cursor.count();
  }
  int count() const { return count_; }
  // Drops the bits up to the next byte boundary.
  void AlignToByte() {
    int drop = count_ % 8;
    bits_ >>= drop;
    count_ -= drop;
  }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
};

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_BIT_READER_H_
