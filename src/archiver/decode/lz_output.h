// SPDX-License-Identifier: GPL-2.0-or-later
// The output side the sliding-dictionary methods share: a window of the
// last bytes written (zeros before the first, as reduce and implode define
// it), the caller's output buffer, the member's declared size as a hard
// stop, and a pending copy that carries over between Decode calls.
#ifndef TARNOVE_ARCHIVER_DECODE_LZ_OUTPUT_H_
#define TARNOVE_ARCHIVER_DECODE_LZ_OUTPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tarnove::decode {

class LzOutput {
 public:
  // `window_size` is a power of two; `size` the member's declared size.
  LzOutput(size_t window_size, uint64_t size) : window_(window_size, 0), remaining_(size) {}

  void Start(std::span<uint8_t> out) {
    out_ = out;
    out_pos_ = 0;
  }
  size_t produced() const { return out_pos_; }
  // The declared size has been written.
  bool done() const { return remaining_ == 0; }
  // No more can be written in this call.
  bool full() const { return out_pos_ == out_.size() || remaining_ == 0; }
  // Bytes written since the start (the reach of a copy that may not look
  // before the first byte).
  uint64_t total() const { return total_; }
  size_t window_size() const { return window_.size(); }

  // Precondition: !full() and no pending copy.
  void Literal(uint8_t byte) {
    window_[total_ & (window_.size() - 1)] = byte;
    out_[out_pos_++] = byte;
    ++total_;
    --remaining_;
  }
  // Queues `length` bytes from `distance` (1..window size) back.
  void Copy(uint32_t distance, uint32_t length) {
    copy_distance_ = distance;
    copy_length_ = length;
  }
  bool copying() const { return copy_length_ != 0; }
  // Writes the pending copy while there is room: whole runs where source
  // and target neither overlap nor wrap, byte by byte where they do.
  void Flush() {
    const size_t size = window_.size(), mask = size - 1;
    while (copy_length_ != 0 && !full()) {
      size_t from = (total_ - copy_distance_) & mask, to = total_ & mask;
      size_t n = std::min<uint64_t>(
          {copy_length_, out_.size() - out_pos_, remaining_, size - from, size - to});
      if (copy_distance_ >= n) {
        std::memmove(&window_[to], &window_[from], n);
        std::memcpy(&out_[out_pos_], &window_[to], n);
      } else {
        for (size_t i = 0; i < n; ++i) window_[to + i] = window_[from + i];
        std::memcpy(&out_[out_pos_], &window_[to], n);
      }
      out_pos_ += n;
      total_ += n;
      remaining_ -= n;
      copy_length_ -= static_cast<uint32_t>(n);
    }
  }

 private:
  std::vector<uint8_t> window_;
  std::span<uint8_t> out_;
  size_t out_pos_ = 0;
  uint64_t remaining_;
  uint64_t total_ = 0;
  uint32_t copy_distance_ = 0;
  uint32_t copy_length_ = 0;
};

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_LZ_OUTPUT_H_
