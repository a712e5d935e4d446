// SPDX-License-Identifier: GPL-2.0-or-later
#include <array>
#include <unordered_map>

#include "archiver/decode/testing/bit_writer.h"
#include "archiver/decode/testing/old_method_encoders.h"

namespace tarnove::decode::testing_support {
namespace {

constexpr int kCodes = 8192;
constexpr uint16_t kFree = 0xFFFF;

// Keeps the table exactly as the decoder will: an entry (previous code,
// first byte of this code) joins at the lowest free code.
class ShrinkEncoder {
 public:
  explicit ShrinkEncoder(const ShrinkOptions& options) : options_(options) { parent_.fill(kFree); }

  std::vector<uint8_t> Run(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    uint32_t w = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
      uint8_t c = data[i];
      auto found = dict_.find(Key(w, c));
      if (found != dict_.end()) {
        w = found->second;
        continue;
      }
      Emit(w);
      ++since_clear_;
      bool full = next_free_ >= kCodes;
      bool due = options_.clear_every != 0 && since_clear_ >= options_.clear_every;
      if (full || (due && w < 256)) {
        Emit(256);
        Emit(2);
        PartialClear();
        since_clear_ = 0;
      }
      Add(w, c);
      w = c;
    }
    Emit(w);
    return bits_.Take();
  }

 private:
  static uint32_t Key(uint32_t code, uint8_t c) { return (code << 8) | c; }

  void Emit(uint32_t code) {
    while (code >= (1u << size_)) {
      bits_.Put(256, size_);
      bits_.Put(1, size_);
      ++size_;
    }
    bits_.Put(code, size_);
  }

  void Add(uint32_t prefix, uint8_t c) {
    if (next_free_ >= kCodes) return;
    parent_[next_free_] = static_cast<uint16_t>(prefix);
    suffix_[next_free_] = c;
    dict_[Key(prefix, c)] = static_cast<uint32_t>(next_free_);
    do {
      ++next_free_;
    } while (next_free_ < kCodes && parent_[next_free_] != kFree);
  }

  void PartialClear() {
    std::array<bool, kCodes> has_child{};
    for (int c = 257; c < kCodes; ++c) {
      if (parent_[c] != kFree && parent_[c] >= 257) has_child[parent_[c]] = true;
    }
    for (int c = 257; c < kCodes; ++c) {
      if (parent_[c] != kFree && !has_child[c]) {
        dict_.erase(Key(parent_[c], suffix_[c]));
        parent_[c] = kFree;
      }
    }
    next_free_ = 257;
    while (next_free_ < kCodes && parent_[next_free_] != kFree) ++next_free_;
  }

  const ShrinkOptions options_;
  BitWriter bits_;
  int size_ = 9;
  int next_free_ = 257;
  size_t since_clear_ = 0;
  std::array<uint16_t, kCodes> parent_;
  std::array<uint8_t, kCodes> suffix_{};
  std::unordered_map<uint32_t, uint32_t> dict_;
};

}  // namespace

std::vector<uint8_t> Shrink(std::span<const uint8_t> data, const ShrinkOptions& options) {
  return ShrinkEncoder(options).Run(data);
}

}  // namespace tarnove::decode::testing_support
