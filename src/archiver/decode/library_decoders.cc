// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/library_decoders.h"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "archiver/decode/shared_library.h"
#include "archiver/decode/shared_library_api.h"
#include "archiver/decode/stream_decoders.h"

namespace tarnove::decode {
namespace {

// What every library decoder shares: the declared size as the stop, the
// output clamped to it, and a stall with all input given as truncation.
class LibraryDecoder : public Decoder {
 public:
  explicit LibraryDecoder(uint64_t size) : remaining_(size) {}

  // Checks and limits that hold for each library, around one call of the subclass's Run. A
  // non-empty reason_ doubles as the lasting failure flag: whether a constructor, Run or this
  // method set it, later calls return kDamaged before they reach the library.
  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) final {
    if (!reason_.empty()) return {0, 0, DecodeStatus::kDamaged};
    if (remaining_ == 0) return {0, 0, DecodeStatus::kEnd};
    // bz_stream counts in unsigned int, so both spans are cut to UINT_MAX; the narrowing casts in
    // Bzip2Decoder::Run depend on it.
    size_t in_n = std::min<size_t>(in.size(), UINT_MAX);
    size_t out_n = static_cast<size_t>(std::min<uint64_t>({out.size(), remaining_, UINT_MAX}));
    DecodeStep step;
    bool ended = false;
    if (!Run(in.first(in_n), out.first(out_n), &step, &ended)) {
      // Run may have set a more exact reason, which is kept; otherwise this text also makes the
      // failure last.
      if (reason_.empty()) reason_ = "has damaged data";
      step.status = DecodeStatus::kDamaged;
      return step;
    }
    remaining_ -= step.produced;
    if (ended || remaining_ == 0) {
      step.status = DecodeStatus::kEnd;
    } else if (last && step.consumed == 0 && step.produced == 0) {
      reason_ = "is truncated";
      step.status = DecodeStatus::kDamaged;
    }
    return step;
  }

  std::string Reason() const final { return reason_.empty() ? "has damaged data" : reason_; }

 protected:
  // One call into the library: false on damage (reason_ may be set).
  virtual bool Run(std::span<const uint8_t> in, std::span<uint8_t> out, DecodeStep* step,
                   bool* ended) = 0;
  std::string reason_;

 private:
  uint64_t remaining_;
};

class Bzip2Decoder final : public LibraryDecoder {
 public:
  // A failed init leaves ok_ false, so the destructor does not end a stream that never began, and
  // sets reason_, so Decode stops before Run can use it.
  Bzip2Decoder(const Bzip2Api* api, uint64_t size) : LibraryDecoder(size), api_(api) {
    if (api_->init(&stream_, 0, 0) == BZ_OK) {
      ok_ = true;
    } else {
      reason_ = kTooMuchMemory;
    }
  }
  ~Bzip2Decoder() override {
    if (ok_) api_->end(&stream_);
  }
  // Both copies would end the same library state.
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

 private:
  bool Run(std::span<const uint8_t> in, std::span<uint8_t> out, DecodeStep* step,
           bool* ended) override {
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    stream_.avail_in = static_cast<unsigned>(in.size());
    stream_.next_out = reinterpret_cast<char*>(out.data());
    stream_.avail_out = static_cast<unsigned>(out.size());
    int rc = api_->decompress(&stream_);
    // The library counts the space down, so the difference is what it used: 100 bytes offered and
    // 30 left means 70 consumed.
    step->consumed = in.size() - stream_.avail_in;
    step->produced = out.size() - stream_.avail_out;
    *ended = rc == BZ_STREAM_END;
    return rc == BZ_OK || rc == BZ_STREAM_END;
  }

  const Bzip2Api* api_;
  bz_stream stream_{};
  bool ok_ = false;
};

// liblzma for LZMA: a raw LZMA1 stream after the ZIP header, a 2-byte
// version, a 2-byte properties size and the properties. (xz is
// stream_decoders.h's.)
class LzmaLibDecoder final : public LibraryDecoder {
 public:
  explicit LzmaLibDecoder(uint64_t size) : LibraryDecoder(size), size_(size) {}
  // Needs no flag, as lzma_end accepts a stream that is still at LZMA_STREAM_INIT.
  ~LzmaLibDecoder() override { lzma_end(&stream_); }
  LzmaLibDecoder(const LzmaLibDecoder&) = delete;
  LzmaLibDecoder& operator=(const LzmaLibDecoder&) = delete;

 private:
  void Start(lzma_ret rc) {
    if (rc == LZMA_OK) {
      started_ = true;
    } else {
      reason_ =
          rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR ? kTooMuchMemory : "has damaged data";
    }
  }

  // Takes header bytes; true while more are wanted or once started.
  bool Header(std::span<const uint8_t> in, size_t* used) {
    // The first size test must come first, because PropertiesSize() reads header_[2] and
    // header_[3]. With a properties size of 5 the loop stops at 9 bytes, however the input was
    // sliced, and leaves the rest for liblzma.
    while (*used < in.size() && (header_.size() < 4 || header_.size() < 4 + PropertiesSize())) {
      header_.push_back(in[(*used)++]);
    }
    if (header_.size() < 4 || header_.size() < 4 + PropertiesSize()) return true;
    if (PropertiesSize() != 5) return false;
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, header_.data() + 4, 5) != LZMA_OK) return false;
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    // No distance reaches past the member's size, so neither need the
    // dictionary.
    uint64_t needed = std::max<uint64_t>(size_, LZMA_DICT_SIZE_MIN);
    // A declared 64 MiB dictionary becomes 200000 bytes for a member of that size, and
    // LZMA_DICT_SIZE_MIN, 4096, for a member of 1000 bytes.
    options->dict_size = static_cast<uint32_t>(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(options->dict_size, needed)));
    // Flag bit 1 announces an end marker; one is taken either way, as the
    // declared size stops the stream too.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // liblzma takes the size as two 32-bit halves: 5 GiB, 0x140000000, is split into low
    // 0x40000000 and high 1.
    options->ext_size_low = static_cast<uint32_t>(size_);
    options->ext_size_high = static_cast<uint32_t>(size_ >> 32);
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    // lzma_raw_decoder takes no memory limit, so the need is computed before anything large is
    // allocated. This early return has to free the options as well.
    if (lzma_raw_decoder_memusage(filters) > kMemoryLimit) {
      free(filter.options);
      reason_ = kTooMuchMemory;
      return false;
    }
    lzma_ret rc = lzma_raw_decoder(&stream_, filters);
    // lzma_properties_decode allocated the options with malloc, having been given no allocator,
    // and the decoder no longer needs them once it is initialised.
    free(filter.options);
    Start(rc);
    return started_;
  }
  size_t PropertiesSize() const { return header_[2] | (header_[3] << 8); }

  bool Run(std::span<const uint8_t> in, std::span<uint8_t> out, DecodeStep* step,
           bool* ended) override {
    size_t used = 0;
    if (!started_) {
      if (!Header(in, &used)) return false;
      // The slice ended inside the header. Its bytes are kept in header_, so they are reported as
      // consumed and must not be offered again.
      if (!started_) {
        step->consumed = used;
        return true;
      }
    }
    stream_.next_in = in.data() + used;
    stream_.avail_in = in.size() - used;
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
    // Measured from the whole slice, so header bytes count too: of 100 bytes, 9 of header and 71
    // taken by liblzma leave 20, and 80 are reported.
    step->consumed = in.size() - stream_.avail_in;
    step->produced = out.size() - stream_.avail_out;
    *ended = rc == LZMA_STREAM_END;
    if (rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR) reason_ = kTooMuchMemory;
    // LZMA_BUF_ERROR only says that no progress was possible; Decode judges whether that stall is
    // truncation.
    return rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR;
  }

  const uint64_t size_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  std::vector<uint8_t> header_;
};

class ZstdDecoder final : public LibraryDecoder {
 public:
  explicit ZstdDecoder(uint64_t size) : LibraryDecoder(size), stream_(ZSTD_createDStream()) {
    // A window of 2^24 keeps the decoder under the memory limit; frames
    // that ask for more are refused by name.
    if (!stream_ || ZSTD_isError(ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, 24))) {
      reason_ = kTooMuchMemory;
    }
  }
  // ZSTD_freeDStream accepts null, so a failed creation needs no check here.
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

 private:
  // Copies the positions zstd reached into step, on errors as well. A result of 0 means that a
  // frame is decoded and fully flushed, which ends the member; another value that is not an error
  // is a hint about the next input size and is not used.
  bool Run(std::span<const uint8_t> in, std::span<uint8_t> out, DecodeStep* step,
           bool* ended) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    size_t rc = ZSTD_decompressStream(stream_, &output, &input);
    step->consumed = input.pos;
    step->produced = output.pos;
    if (ZSTD_isError(rc)) {
      // Raised when a frame's window exceeds the limit set in the constructor, so the reason names
      // memory and not damage.
      if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
        reason_ = kTooMuchMemory;
      }
      return false;
    }
    *ended = rc == 0;
    return true;
  }

  ZSTD_DStream* stream_;
};

}  // namespace

std::unique_ptr<Decoder> MakeBzip2Decoder(uint64_t uncompressed_size) {
  const Bzip2Api* api = Bzip2Library();
  if (!api) return nullptr;
  // The decoder keeps this bare pointer for its destructor too, so the function table has to
  // outlive it.
  return std::make_unique<Bzip2Decoder>(api, uncompressed_size);
}
// The flags go unused because the decoder is set up to accept an end marker whether or not one is
// announced.
std::unique_ptr<Decoder> MakeLzmaDecoder(uint16_t /*flags*/, uint64_t uncompressed_size) {
  return std::make_unique<LzmaLibDecoder>(uncompressed_size);
}
std::unique_ptr<Decoder> MakeZstdDecoder(uint64_t uncompressed_size) {
  return std::make_unique<ZstdDecoder>(uncompressed_size);
}
// Built on the xz stream decoder and not on LibraryDecoder, so the declared size and the 32 MiB
// limit are handed over as options.
std::unique_ptr<Decoder> MakeXzDecoder(uint64_t uncompressed_size) {
  // One stream, each block's dictionary cut to the member's size.
  return MakeXzStreamDecoder({.size = uncompressed_size,
                              .stop = uncompressed_size,
                              .window = kMemoryLimit,
                              .concatenated = false});
}

}  // namespace tarnove::decode
