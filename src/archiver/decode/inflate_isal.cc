// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/inflate_isal.h"

#include <algorithm>
#include <climits>

#include "archiver/decode/shared_library.h"
#include "archiver/decode/shared_library_api.h"

namespace tarnove::decode {
namespace {

class IsalInflater final : public Decoder {
 public:
  IsalInflater(const IsalApi* api, uint64_t size)
      : api_(api), state_(std::make_unique<inflate_state>()), remaining_(size) {
    api_->init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;  // raw deflate, no check of its own
  }

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    if (damaged_) return {0, 0, DecodeStatus::kDamaged};
    if (remaining_ == 0 || state_->block_state == ISAL_BLOCK_FINISH) {
      return {0, 0, DecodeStatus::kEnd};
    }
    auto in_n = static_cast<uint32_t>(std::min<size_t>(in.size(), UINT32_MAX));
    auto out_n = static_cast<uint32_t>(std::min<uint64_t>({out.size(), remaining_, UINT32_MAX}));
    state_->next_in = const_cast<uint8_t*>(in.data());
    state_->avail_in = in_n;
    state_->next_out = out.data();
    state_->avail_out = out_n;
    int rc = api_->inflate(state_.get());
    // At the end of the stream ISA-L hands back the whole bytes left in its
    // bit buffer, which may have come from an earlier call: more than this
    // call gave. Those were taken before; this call took none of its own.
    size_t consumed = state_->avail_in > in_n ? 0 : in_n - state_->avail_in;
    DecodeStep step{consumed, out_n - state_->avail_out, DecodeStatus::kMore};
    remaining_ -= step.produced;
    if (rc < 0) {
      damaged_ = true;
      step.status = DecodeStatus::kDamaged;
    } else if (remaining_ == 0 || state_->block_state == ISAL_BLOCK_FINISH) {
      step.status = DecodeStatus::kEnd;
    } else if (last && step.consumed == 0 && step.produced == 0) {
      damaged_ = truncated_ = true;
      step.status = DecodeStatus::kDamaged;
    }
    return step;
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  const IsalApi* api_;
  std::unique_ptr<inflate_state> state_;
  uint64_t remaining_;
  bool damaged_ = false;
  bool truncated_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeIsalInflater(uint64_t uncompressed_size) {
  const IsalApi* api = IsalLibrary();
  if (!api) return nullptr;
  return std::make_unique<IsalInflater>(api, uncompressed_size);
}

}  // namespace tarnove::decode
