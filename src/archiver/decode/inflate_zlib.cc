// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/inflate_zlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tarnove::decode {
namespace {

// Runs raw deflate data through zlib slice by slice and turns zlib's counters and result codes
// into a DecodeStep. The declared size caps the output of a call and ends decoding once it is used
// up, even if zlib has not seen the end of the stream.
class ZlibInflater final : public Decoder {
 public:
  explicit ZlibInflater(uint64_t size) : remaining_(size) {
    // Zeroed fields make zlib use its default allocator, and negative window bits select raw
    // deflate without header or checksum.
    stream_ = {};
    ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~ZlibInflater() override {
    if (ok_) inflateEnd(&stream_);
  }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    if (!ok_) return {0, 0, DecodeStatus::kDamaged};
    if (remaining_ == 0) return {0, 0, DecodeStatus::kEnd};
    uInt in_n = static_cast<uInt>(std::min<size_t>(in.size(), UINT_MAX));
    uInt out_n = static_cast<uInt>(std::min<uint64_t>({out.size(), remaining_, UINT_MAX}));
    stream_.next_in = const_cast<Bytef*>(in.data());
    stream_.avail_in = in_n;
    stream_.next_out = out.data();
    stream_.avail_out = out_n;
    int rc = inflate(&stream_, Z_NO_FLUSH);
    DecodeStep step{in_n - stream_.avail_in, out_n - stream_.avail_out, DecodeStatus::kMore};
    remaining_ -= step.produced;
    // Z_BUF_ERROR means that no progress was possible with these buffers, so it is not damage by
    // itself; it becomes truncation when nothing moved and no input is left to come.
    if (rc == Z_STREAM_END || remaining_ == 0) {
      step.status = DecodeStatus::kEnd;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      step.status = DecodeStatus::kDamaged;
    } else if (last && step.consumed == 0 && step.produced == 0) {
      truncated_ = true;
      step.status = DecodeStatus::kDamaged;
    }
    return step;
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  z_stream stream_;
  bool ok_ = false;
  bool truncated_ = false;
  uint64_t remaining_;
};

}  // namespace

std::unique_ptr<Decoder> MakeZlibInflater(uint64_t uncompressed_size) {
  return std::make_unique<ZlibInflater>(uncompressed_size);
}

}  // namespace tarnove::decode
