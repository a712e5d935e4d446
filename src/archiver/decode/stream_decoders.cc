// SPDX-License-Identifier: GPL-2.0-or-later
// The libraries' own stream decoders allocate what each header declares:
// liblzma's xz decoder the dictionary of every block header, however small
// the file, so `xz -9` of a few kilobytes needs 65 MB. Here the headers
// are read first and the dictionary given to the library is cut to what
// the stream can still yield, as the ZIP member's LZMA decoder does.
#include "archiver/decode/stream_decoders.h"

#include <lzma.h>
// The frame header's parser is of the API for static linking, as here.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/decode/library_decoders.h"
#include "archiver/decode/shared_library.h"
#include "archiver/decode/shared_library_api.h"

namespace tarnove::decode {
namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// The dictionary a stream can use: its declared one, cut to what it can
// still yield (never below liblzma's least).
uint64_t CutDictionary(uint64_t declared, uint64_t yield) {
  return std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min(declared, yield));
}

// What every stream decoder shares: the stop, the reason, and the rule
// that a call given all the input that makes no progress is truncation.
class StreamDecoder : public Decoder {
 public:
  explicit StreamDecoder(const StreamLimits& limits) : limits_(limits) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) final {
    if (!reason_.empty()) return {0, 0, DecodeStatus::kDamaged};
    if (ended_ || produced_ >= limits_.stop) return {0, 0, DecodeStatus::kEnd};
    out = out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), limits_.stop - produced_)));
    DecodeStep step = Step(in, last, out);
    produced_ += step.produced;
    if (!reason_.empty()) {
      step.status = DecodeStatus::kDamaged;
    } else if (ended_ || produced_ >= limits_.stop) {
      step.status = DecodeStatus::kEnd;
    } else if (last && step.consumed == 0 && step.produced == 0) {
      reason_ = "is truncated";
      step.status = DecodeStatus::kDamaged;
    } else {
      step.status = DecodeStatus::kMore;
    }
    return step;
  }

  std::string Reason() const final { return reason_.empty() ? "has damaged data" : reason_; }

 protected:
  // Decodes what it can; sets ended_ at the stream's end and reason_ on
  // damage. The status is Decode's to set.
  virtual DecodeStep Step(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) = 0;

  const StreamLimits limits_;
  uint64_t produced_ = 0;  // before the current call
  bool ended_ = false;
  std::string reason_;
};

const char* LzmaReason(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return kTooMuchMemory;
    case LZMA_OPTIONS_ERROR:
      return "is packed with a filter that cannot be read";
    case LZMA_BUF_ERROR:
      return "is truncated";
    default:
      return "has damaged data";
  }
}

// xz as liblzma's stream decoder reads it, stage by stage, with a block
// decoder of its own for each block, so that each block's dictionary can be
// cut before it is allocated.
class XzStreamDecoder final : public StreamDecoder {
 public:
  explicit XzStreamDecoder(const StreamLimits& limits) : StreamDecoder(limits) {
    index_hash_ = lzma_index_hash_init(nullptr, nullptr);
    if (!index_hash_) reason_ = kTooMuchMemory;
    for (lzma_filter& f : filters_) f = {LZMA_VLI_UNKNOWN, nullptr};
  }
  ~XzStreamDecoder() override {
    lzma_end(&block_stream_);
    lzma_filters_free(filters_.data(), nullptr);
    lzma_index_hash_end(index_hash_, nullptr);
  }
  XzStreamDecoder(const XzStreamDecoder&) = delete;
  XzStreamDecoder& operator=(const XzStreamDecoder&) = delete;

 private:
  enum class Stage { kStreamHeader, kBlockHeader, kBlock, kIndex, kFooter, kPadding };

  DecodeStep Step(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t used = 0;
    size_t made = 0;
    auto result = [&] { return DecodeStep{used, made, DecodeStatus::kMore}; };
    while (reason_.empty() && !ended_) {
      switch (stage_) {
        case Stage::kStreamHeader: {
          const bool whole = Gather(in, &used, LZMA_STREAM_HEADER_SIZE);
          // Other bytes where a stream should start are no stream, however
          // few of them there are.
          static constexpr uint8_t kMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
          if (!header_.empty() &&
              std::memcmp(header_.data(), kMagic, std::min(header_.size(), sizeof kMagic)) != 0) {
            reason_ = "has damaged data";
            break;
          }
          if (!whole) return result();
          lzma_ret rc = lzma_stream_header_decode(&flags_, header_.data());
          header_.clear();
          if (rc != LZMA_OK) {
            reason_ = LzmaReason(rc);
            break;
          }
          index_hash_ = lzma_index_hash_init(index_hash_, nullptr);
          stage_ = Stage::kBlockHeader;
          break;
        }
        case Stage::kBlockHeader: {
          if (header_.empty()) {
            if (used == in.size()) return result();
            if (in[used] == 0) {  // the index indicator
              stage_ = Stage::kIndex;
              break;
            }
          }
          const uint8_t first = header_.empty() ? in[used] : header_[0];
          if (!Gather(in, &used, lzma_block_header_size_decode(first))) return result();
          StartBlock(made);
          header_.clear();
          break;
        }
        case Stage::kBlock: {
          if (made == out.size()) return result();
          block_stream_.next_in = in.data() + used;
          block_stream_.avail_in = in.size() - used;
          block_stream_.next_out = out.data() + made;
          block_stream_.avail_out = out.size() - made;
          lzma_ret rc = lzma_code(&block_stream_, LZMA_RUN);
          const size_t consumed = in.size() - used - block_stream_.avail_in;
          const size_t produced = out.size() - made - block_stream_.avail_out;
          used += consumed;
          made += produced;
          if (rc == LZMA_STREAM_END) {
            if (lzma_index_hash_append(index_hash_, lzma_block_unpadded_size(&block_),
                                       block_.uncompressed_size) != LZMA_OK) {
              reason_ = "has damaged data";
              break;
            }
            lzma_filters_free(filters_.data(), nullptr);
            stage_ = Stage::kBlockHeader;
            break;
          }
          if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
            reason_ = LzmaReason(rc);
            break;
          }
          if (consumed == 0 && produced == 0) return result();
          break;
        }
        case Stage::kIndex: {
          if (used == in.size()) return result();
          const size_t before = used;
          lzma_ret rc = lzma_index_hash_decode(index_hash_, in.data(), &used, in.size());
          if (rc == LZMA_STREAM_END) {
            stage_ = Stage::kFooter;
          } else if (rc != LZMA_OK) {
            reason_ = "has damaged data";
          } else if (used == before) {
            return result();
          }
          break;
        }
        case Stage::kFooter: {
          if (!Gather(in, &used, LZMA_STREAM_HEADER_SIZE)) return result();
          lzma_stream_flags footer;
          lzma_ret rc = lzma_stream_footer_decode(&footer, header_.data());
          header_.clear();
          if (rc != LZMA_OK || lzma_stream_flags_compare(&flags_, &footer) != LZMA_OK ||
              footer.backward_size != lzma_index_hash_size(index_hash_)) {
            reason_ = "has damaged data";
            break;
          }
          // Stream padding may follow even one stream (liblzma, unzip and
          // 7-Zip take it in a ZIP member); another stream only a file.
          padding_ = 0;
          stage_ = Stage::kPadding;
          break;
        }
        case Stage::kPadding: {
          while (used < in.size() && in[used] == 0) {
            ++used;
            ++padding_;
          }
          // Stream padding comes in fours, then another stream or the end.
          if (used == in.size() && !last) return result();
          if (padding_ % 4 != 0) {
            reason_ = "has damaged data";
          } else if (used == in.size() || !limits_.concatenated) {
            ended_ = true;
          } else {
            stage_ = Stage::kStreamHeader;
          }
          break;
        }
      }
    }
    return result();
  }

  // Gathers a header of `want` bytes into header_: true once it is whole.
  bool Gather(std::span<const uint8_t> in, size_t* used, size_t want) {
    size_t n = std::min(want - header_.size(), in.size() - *used);
    header_.insert(header_.end(), in.begin() + *used, in.begin() + *used + n);
    *used += n;
    return header_.size() == want;
  }

  // header_ holds a whole block header: the block's decoder, its LZMA2
  // dictionary cut to what the block can yield.
  void StartBlock(size_t made) {
    lzma_filters_free(filters_.data(), nullptr);
    block_ = {};
    block_.version = 1;
    block_.check = flags_.check;
    block_.header_size = static_cast<uint32_t>(header_.size());
    block_.filters = filters_.data();
    lzma_ret rc = lzma_block_header_decode(&block_, nullptr, header_.data());
    if (rc != LZMA_OK) {
      reason_ = LzmaReason(rc);
      return;
    }
    uint64_t yield = limits_.size - std::min(limits_.size, produced_ + made);
    if (block_.uncompressed_size != LZMA_VLI_UNKNOWN) {
      yield = std::min<uint64_t>(yield, block_.uncompressed_size);
    }
    for (lzma_filter& f : filters_) {
      if (f.id == LZMA_VLI_UNKNOWN) break;
      if (f.id != LZMA_FILTER_LZMA2) continue;
      auto* options = static_cast<lzma_options_lzma*>(f.options);
      const uint64_t dictionary = CutDictionary(options->dict_size, yield);
      if (dictionary > limits_.window) {
        reason_ = kTooMuchMemory;
        return;
      }
      options->dict_size = static_cast<uint32_t>(dictionary);
    }
    rc = lzma_block_decoder(&block_stream_, &block_);
    if (rc != LZMA_OK) {
      reason_ = LzmaReason(rc);
      return;
    }
    stage_ = Stage::kBlock;
  }

  Stage stage_ = Stage::kStreamHeader;
  std::vector<uint8_t> header_;  // a stream or block header, or a footer, as it comes in
  lzma_stream_flags flags_{};
  lzma_block block_{};
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters_;
  lzma_stream block_stream_ = LZMA_STREAM_INIT;
  lzma_index_hash* index_hash_ = nullptr;
  uint64_t padding_ = 0;
};

// Zstandard: each frame's header is read before libzstd sees it, its
// window cut to the content size it declares (libzstd allocates no more
// than that) and checked against the bound, so libzstd's own limit can be
// the format's. libzstd cannot be given a smaller window than a frame
// declares, so limits.size cuts nothing here.
class ZstdStreamDecoder final : public StreamDecoder {
 public:
  explicit ZstdStreamDecoder(const StreamLimits& limits)
      : StreamDecoder(limits), stream_(ZSTD_createDStream()) {
    if (!stream_ ||
        ZSTD_isError(ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX))) {
      reason_ = kTooMuchMemory;
    }
  }
  ~ZstdStreamDecoder() override { ZSTD_freeDStream(stream_); }
  ZstdStreamDecoder(const ZstdStreamDecoder&) = delete;
  ZstdStreamDecoder& operator=(const ZstdStreamDecoder&) = delete;

 private:
  DecodeStep Step(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t used = 0;
    size_t made = 0;
    while (reason_.empty() && !ended_) {
      if (at_frame_start_) {
        if (header_.empty() && used == in.size()) {
          // Between frames: the end, when the input ends here.
          if (last) ended_ = true;
          break;
        }
        // The header, gathered until libzstd can parse it.
        ZSTD_frameHeader frame;
        size_t need = 0;
        while (true) {
          need = ZSTD_getFrameHeader(&frame, header_.data(), header_.size());
          if (ZSTD_isError(need) || need == 0 || used == in.size()) break;
          size_t n = std::min(need - header_.size(), in.size() - used);
          header_.insert(header_.end(), in.begin() + used, in.begin() + used + n);
          used += n;
        }
        if (ZSTD_isError(need)) {
          reason_ = "has damaged data";
          break;
        }
        if (need != 0) {  // more header to come
          if (last) reason_ = "is truncated";
          break;
        }
        if (frame.frameType == ZSTD_frame) {
          uint64_t window = frame.windowSize;
          if (frame.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
            window = std::min<uint64_t>(window, frame.frameContentSize);
          }
          if (window > limits_.window) {
            reason_ = kTooMuchMemory;
            break;
          }
        }
        at_frame_start_ = false;
        header_used_ = 0;
      }
      // The header's bytes go to libzstd first, then the input's.
      const bool from_header = header_used_ < header_.size();
      ZSTD_inBuffer input = from_header
                                ? ZSTD_inBuffer{header_.data(), header_.size(), header_used_}
                                : ZSTD_inBuffer{in.data(), in.size(), used};
      ZSTD_outBuffer output{out.data(), out.size(), made};
      if (made == out.size()) break;
      size_t rc = ZSTD_decompressStream(stream_, &output, &input);
      const bool progress = input.pos != (from_header ? header_used_ : used) || output.pos != made;
      (from_header ? header_used_ : used) = input.pos;
      made = output.pos;
      if (ZSTD_isError(rc)) {
        ZSTD_ErrorCode code = ZSTD_getErrorCode(rc);
        reason_ = code == ZSTD_error_checksum_wrong ? "fails CRC check"
                  : code == ZSTD_error_memory_allocation ||
                          code == ZSTD_error_frameParameter_windowTooLarge
                      ? kTooMuchMemory
                      : "has damaged data";
        break;
      }
      if (rc == 0) {  // a frame ends
        at_frame_start_ = true;
        header_.clear();
        header_used_ = 0;
        if (!limits_.concatenated) ended_ = true;
        continue;
      }
      if (!progress) break;
    }
    return {used, made, DecodeStatus::kMore};
  }

  ZSTD_DStream* stream_;
  bool at_frame_start_ = true;
  std::vector<uint8_t> header_;  // the frame header, as it came in
  size_t header_used_ = 0;       // of it, given to libzstd
};

// bzip2, stream after stream while the next begins with a stream header.
class Bzip2StreamDecoder final : public StreamDecoder {
 public:
  Bzip2StreamDecoder(const Bzip2Api* api, const StreamLimits& limits)
      : StreamDecoder(limits), api_(api) {}
  ~Bzip2StreamDecoder() override {
    if (open_) api_->end(&stream_);
  }
  Bzip2StreamDecoder(const Bzip2StreamDecoder&) = delete;
  Bzip2StreamDecoder& operator=(const Bzip2StreamDecoder&) = delete;

 private:
  DecodeStep Step(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    size_t used = 0;
    size_t made = 0;
    while (reason_.empty() && !ended_ && made < out.size()) {
      if (!open_) {
        if (streams_ > 0) {
          // "BZh" and a block size start another stream; anything else
          // after a stream is not read, as bzip2 -d reads it.
          if (in.size() - used < 4 && !last) break;
          const uint8_t* p = in.data() + used;
          if (in.size() - used < 4 || p[0] != 'B' || p[1] != 'Z' || p[2] != 'h' || p[3] < '1' ||
              p[3] > '9' || !limits_.concatenated) {
            ended_ = true;
            break;
          }
        }
        if (api_->init(&stream_, 0, 0) != BZ_OK) {
          reason_ = kTooMuchMemory;
          break;
        }
        open_ = true;
      }
      stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + used));
      stream_.avail_in = static_cast<unsigned>(std::min<size_t>(in.size() - used, UINT32_MAX));
      stream_.next_out = reinterpret_cast<char*>(out.data() + made);
      stream_.avail_out = static_cast<unsigned>(std::min<size_t>(out.size() - made, UINT32_MAX));
      const unsigned in_before = stream_.avail_in;
      const unsigned out_before = stream_.avail_out;
      int rc = api_->decompress(&stream_);
      used += in_before - stream_.avail_in;
      made += out_before - stream_.avail_out;
      if (rc == BZ_STREAM_END) {
        api_->end(&stream_);
        open_ = false;
        ++streams_;
        continue;
      }
      if (rc != BZ_OK) {
        reason_ = rc == BZ_MEM_ERROR ? kTooMuchMemory : "has damaged data";
        break;
      }
      if (in_before == stream_.avail_in && out_before == stream_.avail_out) break;
    }
    return {used, made, DecodeStatus::kMore};
  }

  const Bzip2Api* api_;
  bz_stream stream_{};
  bool open_ = false;
  uint64_t streams_ = 0;
};

// LZMA alone through liblzma's raw decoder, so that the dictionary can be
// cut to the declared size, with the end marker allowed after the size as
// liblzma's own alone decoder allows it.
class LzmaAloneDecoder final : public StreamDecoder {
 public:
  LzmaAloneDecoder(const StreamLimits& limits, uint64_t cap) : StreamDecoder(limits), cap_(cap) {}
  ~LzmaAloneDecoder() override { lzma_end(&stream_); }
  LzmaAloneDecoder(const LzmaAloneDecoder&) = delete;
  LzmaAloneDecoder& operator=(const LzmaAloneDecoder&) = delete;

 private:
  DecodeStep Step(std::span<const uint8_t> in, bool, std::span<uint8_t> out) override {
    size_t used = 0;
    if (!started_) {
      size_t n = std::min(kLzmaAloneHeaderSize - header_.size(), in.size());
      header_.insert(header_.end(), in.begin(), in.begin() + n);
      used = n;
      if (header_.size() < kLzmaAloneHeaderSize) return {used, 0, DecodeStatus::kMore};
      if (!Start()) return {used, 0, DecodeStatus::kMore};
    }
    stream_.next_in = in.data() + used;
    stream_.avail_in = in.size() - used;
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
    used = in.size() - stream_.avail_in;
    const size_t made = out.size() - stream_.avail_out;
    if (rc == LZMA_STREAM_END) {
      ended_ = true;
    } else if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
      reason_ = LzmaReason(rc);
    }
    return {used, made, DecodeStatus::kMore};
  }

  bool Start() {
    const LzmaAloneHeader header = ParseLzmaAloneHeader(header_.data());
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, header_.data(), 5) != LZMA_OK) {
      reason_ = "has damaged data";
      return false;
    }
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    uint64_t dictionary = CutDictionary(header.dictionary, std::min(header.size, limits_.size));
    if (dictionary > limits_.window) {
      free(filter.options);
      reason_ = kTooMuchMemory;
      return false;
    }
    if (cap_ != 0) dictionary = CutDictionary(dictionary, cap_);
    options->dict_size = static_cast<uint32_t>(dictionary);
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, header.size);
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret rc = lzma_raw_decoder(&stream_, filters);
    free(filter.options);
    if (rc != LZMA_OK) {
      reason_ = LzmaReason(rc);
      return false;
    }
    started_ = true;
    return true;
  }

  const uint64_t cap_;
  std::vector<uint8_t> header_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
};

}  // namespace

LzmaAloneHeader ParseLzmaAloneHeader(const uint8_t* header) {
  LzmaAloneHeader h;
  h.properties = header[0];
  h.dictionary = Le32(header + 1);
  h.size = Le32(header + 5) | (uint64_t{Le32(header + 9)} << 32);
  return h;
}

std::unique_ptr<Decoder> MakeXzStreamDecoder(const StreamLimits& limits) {
  return std::make_unique<XzStreamDecoder>(limits);
}

std::unique_ptr<Decoder> MakeZstdStreamDecoder(const StreamLimits& limits) {
  return std::make_unique<ZstdStreamDecoder>(limits);
}

std::unique_ptr<Decoder> MakeBzip2StreamDecoder(const StreamLimits& limits) {
  const Bzip2Api* api = Bzip2Library();
  if (!api) return nullptr;
  return std::make_unique<Bzip2StreamDecoder>(api, limits);
}

std::unique_ptr<Decoder> MakeLzmaAloneDecoder(const StreamLimits& limits, uint64_t dictionary_cap) {
  return std::make_unique<LzmaAloneDecoder>(limits, dictionary_cap);
}

}  // namespace tarnove::decode
