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

namespace tarnove::decode {
namespace {

// What every library decoder shares: the declared size as the stop, the
// output clamped to it, and a stall with all input given as truncation.
class LibraryDecoder : public Decoder {
 public:
  explicit LibraryDecoder(uint64_t size) : remaining_(size) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) final {
    if (!reason_.empty()) return {0, 0, DecodeStatus::kDamaged};
    if (remaining_ == 0) return {0, 0, DecodeStatus::kEnd};
    size_t in_n = std::min<size_t>(in.size(), UINT_MAX);
    size_t out_n = static_cast<size_t>(std::min<uint64_t>({out.size(), remaining_, UINT_MAX}));
    DecodeStep step;
    bool ended = false;
    if (!Run(in.first(in_n), out.first(out_n), &step, &ended)) {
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
    step->consumed = in.size() - stream_.avail_in;
    step->produced = out.size() - stream_.avail_out;
    *ended = rc == BZ_STREAM_END;
    return rc == BZ_OK || rc == BZ_STREAM_END;
  }

  const Bzip2Api* api_;
  bz_stream stream_{};
  bool ok_ = false;
};

// No distance reaches past a member's size, so neither need an LZMA
// window: the dictionary a stream asks for is cut to the member's size.
uint32_t DictionaryFor(uint32_t asked, uint64_t member_size) {
  uint64_t needed = std::max<uint64_t>(member_size, LZMA_DICT_SIZE_MIN);
  return static_cast<uint32_t>(
      std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(asked, needed)));
}

// liblzma for LZMA: a raw LZMA1 stream after the ZIP header (a 2-byte
// version, a 2-byte properties size and the properties).
class LzmaLibDecoder final : public LibraryDecoder {
 public:
  explicit LzmaLibDecoder(uint64_t size) : LibraryDecoder(size), size_(size) {}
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
    while (*used < in.size() && (header_.size() < 4 || header_.size() < 4 + PropertiesSize())) {
      header_.push_back(in[(*used)++]);
    }
    if (header_.size() < 4 || header_.size() < 4 + PropertiesSize()) return true;
    if (PropertiesSize() != 5) return false;
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, header_.data() + 4, 5) != LZMA_OK) return false;
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    options->dict_size = DictionaryFor(options->dict_size, size_);
    // Flag bit 1 announces an end marker; one is taken either way, as the
    // declared size stops the stream too.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<uint32_t>(size_);
    options->ext_size_high = static_cast<uint32_t>(size_ >> 32);
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder_memusage(filters) > kMemoryLimit) {
      free(filter.options);
      reason_ = kTooMuchMemory;
      return false;
    }
    lzma_ret rc = lzma_raw_decoder(&stream_, filters);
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
    step->consumed = in.size() - stream_.avail_in;
    step->produced = out.size() - stream_.avail_out;
    *ended = rc == LZMA_STREAM_END;
    if (rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR) reason_ = kTooMuchMemory;
    return rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR;
  }

  const uint64_t size_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  std::vector<uint8_t> header_;
};

// xz, read block by block through liblzma's block decoder rather than its
// stream decoder, so that each block's dictionary can be cut to the
// member's size before anything is allocated: xz writes the dictionary
// of its preset (64 MiB at -9) even for a file of a few kilobytes. The
// stream's index and footer are checked as the stream decoder checks them.
class XzDecoder final : public LibraryDecoder {
 public:
  explicit XzDecoder(uint64_t size)
      : LibraryDecoder(size), size_(size), index_(lzma_index_hash_init(nullptr, nullptr)) {
    filters_[0].id = LZMA_VLI_UNKNOWN;
    if (index_ == nullptr) reason_ = kTooMuchMemory;
  }
  ~XzDecoder() override {
    lzma_end(&stream_);
    lzma_filters_free(filters_, nullptr);
    lzma_index_hash_end(index_, nullptr);
  }
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

 private:
  enum class Part { kStreamHeader, kBlockHeader, kBlock, kIndex, kFooter, kDone };

  // Collects the next `n` bytes of a header in `pending_`; true once all
  // are there.
  bool Gather(std::span<const uint8_t> in, size_t* used, size_t n) {
    size_t take = std::min(n - pending_.size(), in.size() - *used);
    pending_.insert(pending_.end(), in.begin() + static_cast<long>(*used),
                    in.begin() + static_cast<long>(*used + take));
    *used += take;
    return pending_.size() == n;
  }

  bool StartBlock() {
    block_ = {};
    block_.version = 1;
    block_.check = flags_.check;
    block_.filters = filters_;
    block_.header_size = lzma_block_header_size_decode(pending_[0]);
    if (lzma_block_header_decode(&block_, nullptr, pending_.data()) != LZMA_OK) return false;
    for (lzma_filter* f = filters_; f->id != LZMA_VLI_UNKNOWN; ++f) {
      if (f->id == LZMA_FILTER_LZMA2 || f->id == LZMA_FILTER_LZMA1) {
        auto* options = static_cast<lzma_options_lzma*>(f->options);
        options->dict_size = DictionaryFor(options->dict_size, size_);
      }
    }
    if (lzma_raw_decoder_memusage(filters_) > kMemoryLimit) {
      reason_ = kTooMuchMemory;
      return false;
    }
    lzma_ret rc = lzma_block_decoder(&stream_, &block_);
    if (rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR) reason_ = kTooMuchMemory;
    return rc == LZMA_OK;
  }

  bool Run(std::span<const uint8_t> in, std::span<uint8_t> out, DecodeStep* step,
           bool* ended) override {
    size_t used = 0;
    size_t produced = 0;
    bool more = false;  // this call can go no further
    while (!more) {
      switch (part_) {
        case Part::kStreamHeader:
          if (!Gather(in, &used, LZMA_STREAM_HEADER_SIZE)) {
            more = true;
          } else if (lzma_stream_header_decode(&flags_, pending_.data()) != LZMA_OK) {
            return false;
          } else {
            pending_.clear();
            part_ = Part::kBlockHeader;
          }
          break;
        case Part::kBlockHeader:
          if (pending_.empty() && used < in.size() && in[used] == 0) {
            part_ = Part::kIndex;  // the index indicator
          } else if (pending_.empty() && used == in.size()) {
            more = true;
          } else if (!Gather(in, &used,
                             lzma_block_header_size_decode(pending_.empty() ? in[used]
                                                                            : pending_[0]))) {
            more = true;
          } else if (!StartBlock()) {
            return false;
          } else {
            pending_.clear();
            part_ = Part::kBlock;
          }
          break;
        case Part::kBlock: {
          stream_.next_in = in.data() + used;
          stream_.avail_in = in.size() - used;
          stream_.next_out = out.data() + produced;
          stream_.avail_out = out.size() - produced;
          lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
          used = in.size() - stream_.avail_in;
          produced = out.size() - stream_.avail_out;
          if (rc == LZMA_STREAM_END) {
            if (lzma_index_hash_append(index_, lzma_block_unpadded_size(&block_),
                                       block_.uncompressed_size) != LZMA_OK) {
              return false;
            }
            lzma_filters_free(filters_, nullptr);
            part_ = Part::kBlockHeader;
          } else if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) {
            more = true;
          } else {
            if (rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR) reason_ = kTooMuchMemory;
            return false;
          }
          break;
        }
        case Part::kIndex: {
          lzma_ret rc = lzma_index_hash_decode(index_, in.data(), &used, in.size());
          if (rc == LZMA_STREAM_END) {
            part_ = Part::kFooter;
          } else if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) {
            more = true;
          } else {
            return false;
          }
          break;
        }
        case Part::kFooter: {
          if (!Gather(in, &used, LZMA_STREAM_HEADER_SIZE)) {
            more = true;
            break;
          }
          lzma_stream_flags footer;
          if (lzma_stream_footer_decode(&footer, pending_.data()) != LZMA_OK ||
              lzma_stream_flags_compare(&flags_, &footer) != LZMA_OK ||
              footer.backward_size != lzma_index_hash_size(index_)) {
            return false;
          }
          part_ = Part::kDone;
          break;
        }
        case Part::kDone:
          // Stream padding: NULs after the footer.
          while (used < in.size() && in[used] == 0) ++used;
          *ended = true;
          more = true;
          break;
      }
    }
    step->consumed = used;
    step->produced = produced;
    return true;
  }

  const uint64_t size_;
  lzma_index_hash* index_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  lzma_stream_flags flags_{};
  lzma_block block_{};
  lzma_filter filters_[LZMA_FILTERS_MAX + 1];
  std::vector<uint8_t> pending_;  // a header being gathered
  Part part_ = Part::kStreamHeader;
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
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

 private:
  bool Run(std::span<const uint8_t> in, std::span<uint8_t> out, DecodeStep* step,
           bool* ended) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    size_t rc = ZSTD_decompressStream(stream_, &output, &input);
    step->consumed = input.pos;
    step->produced = output.pos;
    if (ZSTD_isError(rc)) {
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
  return std::make_unique<Bzip2Decoder>(api, uncompressed_size);
}
std::unique_ptr<Decoder> MakeLzmaDecoder(uint16_t /*flags*/, uint64_t uncompressed_size) {
  return std::make_unique<LzmaLibDecoder>(uncompressed_size);
}
std::unique_ptr<Decoder> MakeZstdDecoder(uint64_t uncompressed_size) {
  return std::make_unique<ZstdDecoder>(uncompressed_size);
}
std::unique_ptr<Decoder> MakeXzDecoder(uint64_t uncompressed_size) {
  return std::make_unique<XzDecoder>(uncompressed_size);
}

}  // namespace tarnove::decode
