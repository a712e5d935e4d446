// SPDX-License-Identifier: GPL-2.0-or-later
// Bits written low end of each byte first, as the ZIP methods read them.
#ifndef TARNOVE_ARCHIVER_DECODE_TESTING_BIT_WRITER_H_
#define TARNOVE_ARCHIVER_DECODE_TESTING_BIT_WRITER_H_

#include <cstdint>
#include <vector>

namespace tarnove::decode::testing_support {

class BitWriter {
 public:
  // The low `count` bits of `value`, lowest first.
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  // A code of `length` bits, its high bit first.
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

}  // namespace tarnove::decode::testing_support

#endif  // TARNOVE_ARCHIVER_DECODE_TESTING_BIT_WRITER_H_
