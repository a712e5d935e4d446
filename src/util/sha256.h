// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 (FIPS 180-4), for naming the bytes of a file in a record.
#ifndef TARNOVE_UTIL_SHA256_H_
#define TARNOVE_UTIL_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnove {

class Sha256 {
 public:
  Sha256();
  // Adds bytes; may be called any number of times.
  void Update(std::string_view data);
  // The digest of everything added, as 64 lower-case hex digits. Ends the
  // hashing: the object is not to be updated afterwards.
  std::string HexDigest();

 private:
  void Block(const unsigned char* block);

  std::array<uint32_t, 8> state_;
  unsigned char buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes added
};

}  // namespace tarnove

#endif  // TARNOVE_UTIL_SHA256_H_
