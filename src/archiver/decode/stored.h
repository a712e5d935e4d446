// SPDX-License-Identifier: GPL-2.0-or-later
// Method 0: the data as they are, up to the declared size.
#ifndef TARNOVE_ARCHIVER_DECODE_STORED_H_
#define TARNOVE_ARCHIVER_DECODE_STORED_H_

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(uint64_t size);
  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override;
  std::string Reason() const override { return "is truncated"; }

 private:
  uint64_t remaining_;
};

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_STORED_H_
