// SPDX-License-Identifier: GPL-2.0-or-later
// Deflate and CRC-32 through the three libraries Debian offers, side by side
// in one run: zlib, ISA-L (streaming) and libdeflate (whole buffers only),
// on one ~200 MB member and on many small ones; and the same through
// MakeDecoder, the way PKUNZIP reads a member. Prints each time (best of
// three) and its ratio to zlib's. Run: build/bench/decode_bench [MB]
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archiver/decode/crc32.h"
#include "archiver/decode/decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The streaming inflaters write over one output buffer of this size again and again and keep only
// a count, so their memory does not grow with the member.
constexpr size_t kSlice = 64 * 1024;  // the reader's input and output slices

// Text-like data that deflates about 3:1, with stretches of noise.
Bytes MakeData(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the ",   "sysop ",   "uploads ", "archive ", "file ",  "board ",   "node ", "caller ",
      "ratio ", "door\r\n", "1992 ",    "ANSI ",    "PKZIP ", "FILE_ID ", "test ", "virus "};
  Bytes out;
  // The loop can overshoot by at most 47 bytes (40 of noise and a word of 8, begun one byte
  // short), so 64 spare bytes avoid a reallocation.
  out.reserve(size + 64);
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    // The draws use the higher bits of x, because the low bits of a generator that wraps at 2^32
    // repeat after short periods.
    if ((x >> 9) % 50 == 0) {
      for (int i = 0; i < 40; ++i) {
        x = x * 1664525u + 1013904223u;
        out.push_back(static_cast<uint8_t>(x >> 24));
      }
    }
    const char* w = kWords[(x >> 20) % 16];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

Bytes Deflate(const Bytes& in) {
  z_stream s{};
  // Negative window bits make a raw deflate stream without zlib's header and trailer, as ZIP
  // members hold it; every inflater below expects that form.
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is asked after deflateInit2, since it depends on the settings; with that much
  // room a single Z_FINISH call ends the stream. Both sizes must fit zlib's uInt.
  Bytes out(deflateBound(&s, in.size()));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Keeps the fastest of the three runs, the one least disturbed by cold caches and other processes.
double Seconds(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Each inflater checks its output size, so a wrong result cannot pass as fast.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s gave a wrong result\n", what);
    std::exit(1);
  }
}

// Returns the number of bytes inflated. The loop ends at Z_STREAM_END or on any error; a stream
// cut short ends in Z_BUF_ERROR once no progress is possible, and the caller sees it as a wrong
// total.
size_t ZlibInflate(const Bytes& packed, std::vector<uint8_t>& out_buf) {
  z_stream s{};
  inflateInit2(&s, -MAX_WBITS);
  size_t total = 0, pos = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    size_t n = std::min(kSlice, packed.size() - pos);
    s.next_in = const_cast<Bytef*>(packed.data() + pos);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out_buf.data();
    s.avail_out = static_cast<uInt>(out_buf.size());
    rc = inflate(&s, Z_NO_FLUSH);
    // Input may be left over when the output buffer fills, so pos moves only past what was used:
    // with 65536 bytes given and 20000 left, it advances by 45536 and the next slice starts there.
    pos += n - s.avail_in;
    total += out_buf.size() - s.avail_out;
  }
  inflateEnd(&s);
  return total;
}

// The caller owns the state and reuses it for all streams; the init call makes it fresh, so
// crc_flag has to be set after it. ISAL_DEFLATE means raw deflate with no checksum worked out.
size_t IsalInflate(const Bytes& packed, std::vector<uint8_t>& out_buf, inflate_state* s) {
  isal_inflate_init(s);
  s->crc_flag = ISAL_DEFLATE;
  size_t total = 0, pos = 0;
  while (s->block_state != ISAL_BLOCK_FINISH) {
    size_t n = std::min(kSlice, packed.size() - pos);
    s->next_in = const_cast<uint8_t*>(packed.data() + pos);
    s->avail_in = static_cast<uint32_t>(n);
    s->next_out = out_buf.data();
    s->avail_out = static_cast<uint32_t>(out_buf.size());
    if (isal_inflate(s) != ISAL_DECOMP_OK) break;
    size_t produced = out_buf.size() - s->avail_out;
    pos += n - s->avail_in;
    total += produced;
    // ISA-L reports success even when it runs out of input, so without this test a truncated
    // stream would loop forever.
    if (produced == 0 && n == s->avail_in) break;
  }
  return total;
}

size_t DecoderInflate(const Bytes& packed, size_t size, std::vector<uint8_t>& out_buf) {
  std::string reason;
  auto d = tarnove::decode::MakeDecoder({8, 0, packed.size(), size}, &reason);
  size_t total = 0, pos = 0;
  while (true) {
    size_t n = std::min(kSlice, packed.size() - pos);
    // The second argument turns true once the slice reaches the end of the packed data, and stays
    // true if further calls are needed to drain the output. For 100000 bytes the first slice ends
    // at 65536, so it is false there.
    auto step = d->Decode({packed.data() + pos, n}, pos + n == packed.size(), out_buf);
    pos += step.consumed;
    total += step.produced;
    if (step.status != tarnove::decode::DecodeStatus::kMore) break;
  }
  return total;
}

// A ratio above 1 means slower than zlib. The zlib rows pass their own time twice and so show
// 1.00x.
void Row(const char* what, double t, double zlib) {
  std::printf("  %-34s %9.3f s   %5.2fx zlib's time\n", what, t, t / zlib);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  std::printf("Making a %zu MB member and 20000 small ones (deflate level 6)...\n", mb);
  Bytes big = MakeData(mb << 20, 1);
  Bytes big_packed = Deflate(big);
  std::vector<Bytes> small, small_packed;
  size_t small_total = 0;
  for (int i = 0; i < 20000; ++i) {
    // Sizes run from 512 to at most 60511 bytes and jump about: member 0 has 512, member 1 has
    // 8431, member 8 has 3864. Seeds start at 2 because the big member took 1.
    small.push_back(MakeData(512 + (i * 7919) % 60000, i + 2));
    small_packed.push_back(Deflate(small.back()));
    small_total += small.back().size();
  }
  std::vector<uint8_t> out(kSlice);
  auto* isal = new inflate_state;
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();

  std::printf("One member of %zu MB (%zu MB packed), %zu KB slices:\n", big.size() >> 20,
              big_packed.size() >> 20, kSlice >> 10);
  // zlib is timed first in each section, because its time is the base for the rows that follow.
  double zl = Seconds([&] { Check(ZlibInflate(big_packed, out) == big.size(), "zlib"); });
  Row("zlib inflate", zl, zl);
  Row("ISA-L isal_inflate",
      Seconds([&] { Check(IsalInflate(big_packed, out, isal) == big.size(), "ISA-L"); }), zl);
  {
    // Allocated outside the timed function, so its cost is not charged to libdeflate; the block
    // frees it before the next row.
    Bytes whole(big.size());
    Row("libdeflate (whole buffer in RAM)", Seconds([&] {
          size_t n = 0;
          Check(
              libdeflate_deflate_decompress(ld, big_packed.data(), big_packed.size(), whole.data(),
                                            whole.size(), &n) == LIBDEFLATE_SUCCESS &&
                  n == big.size(),
              "libdeflate");
        }),
        zl);
  }
  Row("MakeDecoder(method 8)",
      Seconds([&] { Check(DecoderInflate(big_packed, big.size(), out) == big.size(), "decoder"); }),
      zl);

  std::printf("20000 members of 0.5-60 KB (%zu MB in all), a fresh stream each:\n",
              small_total >> 20);
  // Must hold the largest small member, 60511 bytes, as libdeflate needs room for the whole
  // output; raise it if the size formula above grows.
  std::vector<uint8_t> whole(64 * 1024);
  double zs = Seconds([&] {
    for (size_t i = 0; i < small.size(); ++i)
      Check(ZlibInflate(small_packed[i], out) == small[i].size(), "zlib");
  });
  Row("zlib inflate", zs, zs);
  Row("ISA-L isal_inflate", Seconds([&] {
        for (size_t i = 0; i < small.size(); ++i)
          Check(IsalInflate(small_packed[i], out, isal) == small[i].size(), "ISA-L");
      }),
      zs);
  Row("libdeflate (whole buffer)", Seconds([&] {
        for (size_t i = 0; i < small.size(); ++i) {
          size_t n = 0;
          Check(
              libdeflate_deflate_decompress(ld, small_packed[i].data(), small_packed[i].size(),
                                            whole.data(), whole.size(), &n) == LIBDEFLATE_SUCCESS &&
                  n == small[i].size(),
              "libdeflate");
        }
      }),
      zs);
  // The time includes making a new decoder for each member, as a fresh stream requires.
  Row("MakeDecoder(method 8)", Seconds([&] {
        for (size_t i = 0; i < small.size(); ++i)
          Check(DecoderInflate(small_packed[i], small[i].size(), out) == small[i].size(),
                "decoder");
      }),
      zs);

  std::printf("CRC-32 of the %zu MB member:\n", big.size() >> 20);
  // zlib's value is the reference: the other libraries are checked against it, while zlib's own
  // row only confirms that it repeats.
  uint32_t expect = static_cast<uint32_t>(crc32(0, big.data(), static_cast<uInt>(big.size())));
  double zc = Seconds(
      [&] { Check(crc32(0, big.data(), static_cast<uInt>(big.size())) == expect, "zlib"); });
  Row("zlib crc32", zc, zc);
  Row("ISA-L crc32_gzip_refl",
      Seconds([&] { Check(crc32_gzip_refl(0, big.data(), big.size()) == expect, "ISA-L"); }), zc);
  Row("libdeflate_crc32",
      Seconds([&] { Check(libdeflate_crc32(0, big.data(), big.size()) == expect, "libdeflate"); }),
      zc);
  Row("tarnove::decode::Crc32",
      Seconds([&] { Check(tarnove::decode::Crc32(0, big) == expect, "Crc32"); }), zc);
  libdeflate_free_decompressor(ld);
  delete isal;
  return 0;
}
