// SPDX-License-Identifier: GPL-2.0-or-later
// The whole-stream decoders on streams the libraries and Debian's tools
// write: every dictionary cut to what the stream declares it yields, the
// bound on what is left, and the formats' rules between and after streams.
#include "archiver/decode/stream_decoders.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "archiver/decode/decode_test_util.h"
#include "archiver/decode/library_decoders.h"

namespace tarnove::decode {
namespace {

constexpr uint64_t kWindow = uint64_t{64} << 20;

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

DecodeResult XzDecode(const std::vector<uint8_t>& packed, uint64_t size, bool file = true,
                      size_t in_slice = 1 << 20, size_t out_slice = 1 << 20) {
  auto decoder = MakeXzStreamDecoder(
      {.size = size, .stop = UINT64_MAX, .window = kWindow, .concatenated = file});
  return DecodeWith(*decoder, packed, in_slice, out_slice);
}

TEST(XzStreamDecoderTest, ReadsWhatXzWritesInAnySlices) {
  const std::vector<uint8_t> plain = Words(300000, 3);
  const std::vector<uint8_t> xz = XzOf(plain, 1 << 20);
  for (auto [in, out] : {std::pair<size_t, size_t>{1 << 20, 1 << 20}, {1, 7}, {101, 4000}}) {
    SCOPED_TRACE("slices " + std::to_string(in) + "/" + std::to_string(out));
    DecodeResult r = XzDecode(xz, UINT64_MAX, true, in, out);
    EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
    EXPECT_TRUE(r.data == plain);
  }
}

// A 64 MiB dictionary (xz -9) or a 1.5 GiB one: no distance reaches past
// what the stream yields, so the dictionary given to liblzma is cut to
// that. Where nothing says what the stream yields, the bound decides.
TEST(XzStreamDecoderTest, TheDictionaryIsCutToWhatTheStreamYields) {
  const std::vector<uint8_t> plain = Words(20000, 5);
  const std::vector<uint8_t> xz = XzOf(plain, 1 << 16);
  struct Case {
    const char* what;
    uint8_t code;   // LZMA2's: 2^(code/2 + 12), or 1.5 times that for an odd code
    uint64_t size;  // what the stream is said to yield
    bool read;
  } cases[] = {
      {"64 MiB, yield known", 28, plain.size(), true},
      {"1.5 GiB, yield known", 37, plain.size(), true},
      {"64 MiB, yield unknown", 28, UINT64_MAX, true},
      {"96 MiB, yield unknown", 29, UINT64_MAX, false},
      {"128 MiB, said to yield 100 MiB", 30, uint64_t{100} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeResult r = XzDecode(WithXzDictionaryCode(xz, c.code), c.size);
    if (c.read) {
      EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
      EXPECT_TRUE(r.data == plain);
    } else {
      EXPECT_EQ(r.status, DecodeStatus::kDamaged);
      EXPECT_EQ(r.reason, kTooMuchMemory);
      EXPECT_TRUE(r.data.empty());
    }
  }
}

TEST(XzStreamDecoderTest, StreamsPaddingAndWhatMayFollow) {
  const std::vector<uint8_t> a = Words(5000, 1), b = Words(7000, 2);
  const std::vector<uint8_t> xa = XzOf(a, 1 << 16), xb = XzOf(b, 1 << 16);
  std::vector<uint8_t> empty_stream = XzOf({}, 1 << 16);
  const std::vector<uint8_t> four_zeros(4, 0), three_zeros(3, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool concatenated;
    std::string got;  // the reason, or "" when it reads as `plain`
    std::vector<uint8_t> plain;
  } cases[] = {
      {"two streams", Join(xa, xb), true, "", Join(a, b)},
      {"padding between and after", Join(Join(Join(xa, four_zeros), xb), four_zeros), true, "",
       Join(a, b)},
      {"an empty stream", empty_stream, true, "", {}},
      {"padding not in fours", Join(xa, three_zeros), true, "has damaged data", a},
      {"other bytes after", Join(xa, Bytes("\x1a\x1a\x1a\x1a")), true, "has damaged data", a},
      {"a member: the first stream ends it", Join(xa, xb), false, "", a},
      {"cut in the index", std::vector<uint8_t>(xa.begin(), xa.end() - 14), true, "is truncated",
       a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeResult r = XzDecode(c.file, UINT64_MAX, c.concatenated, 64, 1000);
    EXPECT_FALSE(r.stalled);
    EXPECT_TRUE(r.data == c.plain) << r.data.size();
    if (c.got.empty()) {
      EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
    } else {
      EXPECT_EQ(r.status, DecodeStatus::kDamaged);
      EXPECT_EQ(r.reason, c.got);
    }
  }
  // Any byte turned over is found: a header's CRC, the data's check, the
  // index or the footer.
  for (size_t at = 0; at < xa.size(); at += 7) {
    std::vector<uint8_t> bad = xa;
    bad[at] ^= 0x10;
    DecodeResult r = XzDecode(bad, UINT64_MAX);
    EXPECT_EQ(r.status, DecodeStatus::kDamaged) << "byte " << at;
  }
}

std::vector<uint8_t> Zstd(const std::vector<uint8_t>& plain, int window_log, bool content_size) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::vector<uint8_t> out(ZSTD_compressBound(plain.size()));
  out.resize(ZSTD_compress2(c, out.data(), out.size(), plain.data(), plain.size()));
  ZSTD_freeCCtx(c);
  return out;
}

DecodeResult ZstdDecode(const std::vector<uint8_t>& packed) {
  auto decoder = MakeZstdStreamDecoder({.window = kWindow, .concatenated = true});
  return DecodeWith(*decoder, packed, 333, 4000);
}

// A frame's window is what it declares, cut to its declared content size
// (libzstd allocates no more than that); past the bound it is refused.
TEST(ZstdStreamDecoderTest, WindowsFramesAndWhatMayFollow) {
  const std::vector<uint8_t> plain = Words(100000, 7);
  // 1 KiB windows, so that the frame header holds a window byte to raise.
  const std::vector<uint8_t> with_size = Zstd(plain, 10, true);
  const std::vector<uint8_t> without_size = Zstd(plain, 10, false);
  auto raised = [](std::vector<uint8_t> frame) {
    EXPECT_EQ(frame[4] & 0x20, 0) << "single segment: no window byte";
    frame[5] = 0x90;  // 2^(10 + 18): 256 MiB
    return frame;
  };
  // A skippable frame: its magic, its size, its bytes.
  const std::vector<uint8_t> skippable = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string got;
    std::vector<uint8_t> plain;
  } cases[] = {
      {"two frames and a skippable one", Join(Join(with_size, skippable), without_size), "",
       Join(plain, plain)},
      {"256 MiB window, content size declared", raised(with_size), "", plain},
      {"256 MiB window, no content size", raised(without_size), kTooMuchMemory, {}},
      {"zeros after", Join(with_size, std::vector<uint8_t>(8, 0)), "has damaged data", plain},
      {"cut", std::vector<uint8_t>(with_size.begin(), with_size.end() - 3), "is truncated", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeResult r = ZstdDecode(c.file);
    EXPECT_FALSE(r.stalled);
    if (c.got.empty()) {
      EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
      EXPECT_TRUE(r.data == c.plain) << r.data.size();
    } else {
      EXPECT_EQ(r.status, DecodeStatus::kDamaged);
      EXPECT_EQ(r.reason, c.got);
      if (!c.plain.empty()) {
        EXPECT_TRUE(r.data == c.plain) << r.data.size();
      }
    }
  }
}

// Made by the Debian tool: `command` in a scratch directory, its output read.
std::vector<uint8_t> Made(const std::string& command, const std::vector<uint8_t>& input) {
  // ctest runs the cases of this file side by side: each its own directory.
  std::string dir = ::testing::TempDir() + "stream_decoders_XXXXXX";
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/in.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size()));
  std::string line = "cd '" + dir + "' && ( " + command + " ) > /dev/null 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0) << command;
  std::ifstream f(dir + "/out.bin", std::ios::binary);
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove((dir + "/out.bin").c_str());
  std::remove((dir + "/in.bin").c_str());
  rmdir(dir.c_str());
  return out;
}

TEST(Bzip2StreamDecoderTest, StreamAfterStreamAndOtherBytesLeft) {
  const std::vector<uint8_t> a = Words(50000, 3), b = Words(20000, 4);
  const std::vector<uint8_t> ba = Made("bzip2 -c in.bin > out.bin", a);
  const std::vector<uint8_t> bb = Made("bzip2 -c in.bin > out.bin", b);
  const std::vector<uint8_t> empty = Made("bzip2 -c < /dev/null > out.bin", {});
  auto decode = [](const std::vector<uint8_t>& file) {
    auto decoder = MakeBzip2StreamDecoder({.concatenated = true});
    return DecodeWith(*decoder, file, 500, 3000);
  };
  DecodeResult two = decode(Join(ba, bb));
  EXPECT_EQ(two.status, DecodeStatus::kEnd) << two.reason;
  EXPECT_TRUE(two.data == Join(a, b));
  DecodeResult none = decode(empty);
  EXPECT_EQ(none.status, DecodeStatus::kEnd) << none.reason;
  EXPECT_TRUE(none.data.empty());
  // bzip2 -d leaves what follows the last stream unread, and so does this.
  DecodeResult tail = decode(Join(ba, Bytes("not bzip2 at all")));
  EXPECT_EQ(tail.status, DecodeStatus::kEnd) << tail.reason;
  EXPECT_TRUE(tail.data == a);
  std::vector<uint8_t> bad = ba;
  bad[bad.size() / 2] ^= 0x40;
  EXPECT_EQ(decode(bad).status, DecodeStatus::kDamaged);
}

DecodeResult LzmaDecode(const std::vector<uint8_t>& file, uint64_t window = kWindow) {
  auto decoder = MakeLzmaAloneDecoder({.window = window, .concatenated = false});
  return DecodeWith(*decoder, file, 200, 3000);
}

// An LZMA alone stream whose header gives its size, as LZMA Utils and the
// LZMA SDK wrote them (no Debian tool does now), with or without the end
// marker after the data.
std::vector<uint8_t> SizedLzma(const std::vector<uint8_t>& plain, bool end_marker) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(kLzmaAloneHeaderSize + plain.size() + 1000);
  EXPECT_EQ(lzma_properties_encode(filters, out.data()), LZMA_OK);
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(uint64_t{plain.size()} >> (8 * i));
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
  s.next_in = plain.data();
  s.avail_in = plain.size();
  s.next_out = out.data() + kLzmaAloneHeaderSize;
  s.avail_out = out.size() - kLzmaAloneHeaderSize;
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

// The same stream declaring another dictionary: the data decode the same
// with any larger one.
std::vector<uint8_t> WithDictionary(std::vector<uint8_t> lzma, uint32_t dictionary) {
  for (int i = 0; i < 4; ++i) lzma[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
  return lzma;
}

// `xz --format=lzma` writes no size and an end marker. Where the header
// gives the size, the dictionary is cut to it; where it does not, the
// bound decides.
TEST(LzmaAloneDecoderTest, SizesEndMarkersAndTheDictionaryCut) {
  const std::vector<uint8_t> plain = Words(80000, 9);
  const std::vector<uint8_t> xz = Made("xz --format=lzma -c in.bin > out.bin", plain);
  ASSERT_GT(xz.size(), kLzmaAloneHeaderSize);
  EXPECT_EQ(ParseLzmaAloneHeader(xz.data()).size, kLzmaUnknownSize);
  EXPECT_EQ(ParseLzmaAloneHeader(xz.data()).dictionary, 8u << 20);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint64_t window;
    bool read;
  } cases[] = {
      {"xz's, 8 MiB", xz, kWindow, true},
      {"xz's, 8 MiB, a 1 MiB bound", xz, 1 << 20, false},
      {"xz's declaring 64 MiB", WithDictionary(xz, 64u << 20), kWindow, true},
      {"sized, 1.5 GiB, a 1 MiB bound", WithDictionary(SizedLzma(plain, false), 3u << 29), 1 << 20,
       true},
      {"sized, with an end marker", SizedLzma(plain, true), kWindow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeResult r = LzmaDecode(c.file, c.window);
    EXPECT_FALSE(r.stalled);
    if (c.read) {
      EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
      EXPECT_TRUE(r.data == plain) << r.data.size();
    } else {
      EXPECT_EQ(r.status, DecodeStatus::kDamaged);
      EXPECT_EQ(r.reason, kTooMuchMemory);
    }
    std::vector<uint8_t> cut(c.file.begin(), c.file.end() - 20);
    DecodeResult short_one = LzmaDecode(cut, c.window);
    EXPECT_EQ(short_one.status, DecodeStatus::kDamaged);
    EXPECT_FALSE(short_one.stalled);
  }
  std::vector<uint8_t> bad = xz;
  bad[bad.size() / 2] ^= 0x40;
  EXPECT_EQ(LzmaDecode(bad).status, DecodeStatus::kDamaged);
}

}  // namespace
}  // namespace tarnove::decode
