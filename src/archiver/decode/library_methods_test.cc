// SPDX-License-Identifier: GPL-2.0-or-later
// Deflate64 (our own) on streams 7-Zip writes and on hand-built ones for
// its own codes; bzip2, LZMA, xz and Zstandard through the libraries, on
// streams 7-Zip and the libraries write.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "archiver/decode/decode_test_util.h"
#include "archiver/decode/library_decoders.h"
#include "archiver/decode/testing/bit_writer.h"

namespace tarnove::decode {
namespace {

struct Packed {
  MemberMethod member;
  std::vector<uint8_t> data;
};

uint32_t Le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The first member of the archive 7-Zip writes for `plain` with `method`
// (its -mm= name): the central entry's sizes, flags and data.
Packed SevenZip(const std::vector<uint8_t>& plain, const std::string& method) {
  std::string dir = ::testing::TempDir();
  std::string in = dir + "/plain.bin", zip = dir + "/packed.zip";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(plain.data()),
             static_cast<std::streamsize>(plain.size()));
  std::remove(zip.c_str());
  std::string command = "7zz a -tzip -mm=" + method + " '" + zip + "' '" + in + "' > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream f(zip, std::ios::binary);
  std::string z((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(zip.c_str());
  std::remove(in.c_str());
  Packed p;
  size_t end = z.rfind("PK\x05\x06");
  size_t central = Le(z, end + 16, 4);
  p.member.flags = static_cast<uint16_t>(Le(z, central + 8, 2));
  p.member.method = static_cast<uint16_t>(Le(z, central + 10, 2));
  p.member.compressed_size = Le(z, central + 20, 4);
  p.member.uncompressed_size = Le(z, central + 24, 4);
  size_t local = Le(z, central + 42, 4);
  size_t data = local + 30 + Le(z, local + 26, 2) + Le(z, local + 28, 2);
  p.data.assign(z.begin() + data, z.begin() + data + p.member.compressed_size);
  return p;
}

std::vector<uint8_t> Runs() {
  std::vector<uint8_t> out(70000, 'z');
  auto noise = RandomBytes(40000, 9);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), noise.begin(), noise.end());  // 40000 back: distance codes 30 and 31
  return out;
}

void ExpectReads(const Packed& p, const std::vector<uint8_t>& plain) {
  for (auto [in, out] : {std::pair<size_t, size_t>{1 << 20, 1 << 20}, {101, 4000}}) {
    SCOPED_TRACE("slices " + std::to_string(in) + "/" + std::to_string(out));
    DecodeResult r = DecodeAll(p.member, p.data, in, out);
    EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
    EXPECT_TRUE(r.data == plain) << r.data.size() << " of " << plain.size();
  }
  std::vector<uint8_t> cut(p.data.begin(), p.data.begin() + p.data.size() / 2);
  DecodeResult r = DecodeAll(p.member, cut, 1000, 4096);
  EXPECT_EQ(r.status, DecodeStatus::kDamaged);
  EXPECT_FALSE(r.stalled);
}

TEST(LibraryMethodsTest, ReadsWhat7ZipWrites) {
  struct Case {
    const char* method;
    uint16_t expected;
  };
  std::vector<std::pair<const char*, std::vector<uint8_t>>> samples = {
      {"words", Words(300000, 1)}, {"runs and far copies", Runs()}, {"short", Words(3000, 2)}};
  for (Case c : {Case{"Deflate64", 9}, Case{"BZip2", 12}, Case{"LZMA", 14}, Case{"xz", 95}}) {
    for (const auto& [name, plain] : samples) {
      SCOPED_TRACE(std::string(c.method) + ", " + name);
      Packed p = SevenZip(plain, c.method);
      ASSERT_EQ(p.member.method, c.expected);
      ExpectReads(p, plain);
      if (c.expected == 14) {
        // The same stream read by its size alone, as without the end-marker flag.
        p.member.flags &= ~0x0002;
        DecodeResult r = DecodeAll(p.member, p.data);
        EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
        EXPECT_TRUE(r.data == plain);
      }
    }
  }
}

TEST(LibraryMethodsTest, ZstandardAndXzFromTheLibraries) {
  std::vector<uint8_t> plain = Words(200000, 4);
  Packed zstd;
  zstd.data.resize(ZSTD_compressBound(plain.size()));
  zstd.data.resize(
      ZSTD_compress(zstd.data.data(), zstd.data.size(), plain.data(), plain.size(), 9));
  zstd.member = {93, 0, zstd.data.size(), plain.size()};
  ExpectReads(zstd, plain);

  // xz at preset 9 declares a 64 MiB dictionary, which is cut to the
  // member's size (no distance reaches further): read. Declared larger
  // than the bound holds even when cut: refused, not allocated.
  Packed xz;
  xz.data = WithXzDictionaryCode(XzOf(plain, 1 << 16), 28);
  xz.member = {95, 0, xz.data.size(), plain.size()};
  ExpectReads(xz, plain);
  xz.member.uncompressed_size = uint64_t{40} << 20;
  DecodeResult r = DecodeAll(xz.member, xz.data);
  EXPECT_EQ(r.status, DecodeStatus::kDamaged);
  EXPECT_EQ(r.reason, kTooMuchMemory);
  EXPECT_TRUE(r.data.empty());

  // Several blocks, each with its dictionary cut, and the index checked.
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_mt threads{};
  threads.threads = 2;
  threads.block_size = 50000;
  threads.preset = 9;
  threads.check = LZMA_CHECK_CRC32;
  ASSERT_EQ(lzma_stream_encoder_mt(&stream, &threads), LZMA_OK);
  Packed blocks;
  blocks.data.resize(plain.size() + 4000);
  stream.next_in = plain.data();
  stream.avail_in = plain.size();
  stream.next_out = blocks.data.data();
  stream.avail_out = blocks.data.size();
  ASSERT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  blocks.data.resize(stream.total_out);
  lzma_end(&stream);
  blocks.member = {95, 0, blocks.data.size(), plain.size()};
  ExpectReads(blocks, plain);
  // An index that does not match the blocks fails.
  Packed wrong = blocks;
  wrong.data[wrong.data.size() - 12 - 6] ^= 0x01;
  r = DecodeAll(wrong.member, wrong.data);
  EXPECT_EQ(r.status, DecodeStatus::kDamaged);
}

TEST(LibraryMethodsTest, Deflate) {
  std::vector<uint8_t> plain = Words(300000, 8);
  Packed p;
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  p.data.resize(deflateBound(&s, plain.size()));
  s.next_in = plain.data();
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = p.data.data();
  s.avail_out = static_cast<uInt>(p.data.size());
  deflate(&s, Z_FINISH);
  p.data.resize(s.total_out);
  deflateEnd(&s);
  p.member = {8, 0, p.data.size(), plain.size()};
  ExpectReads(p, plain);
  // A damaged stream (found by the fuzzer) after which ISA-L reports more
  // input left than it was given: no step may claim more than its input.
  std::vector<uint8_t> odd(77, 0x63);
  for (uint8_t b : {0xff, 0x0a, 0x09, 0x00, 0xda, 0x0a, 0xff, 0x0a, 0x09, 0x04, 0x13, 0x03, 0x03,
                    0x04, 0x04, 0x04, 0x03}) {
    odd.push_back(b);
  }
  DecodeResult r = DecodeAll({8, 0, odd.size(), 100000}, odd);
  EXPECT_EQ(r.status, DecodeStatus::kDamaged);
  EXPECT_FALSE(r.stalled);
  p.data[p.data.size() / 3] ^= 0x55;
  r = DecodeAll(p.member, p.data);
  EXPECT_FALSE(r.status == DecodeStatus::kEnd && r.data == plain);
}

// Fixed-code blocks built bit by bit: Deflate64's length code 285 (3 + 16
// extra bits) and distance code 30 (32769 + 14 extra bits).
TEST(Deflate64Test, HandBuiltCodes) {
  using testing_support::BitWriter;
  auto literal = [](BitWriter* b, int v) { b->PutCode(0x30 + v, 8); };
  auto length285 = [](BitWriter* b, uint32_t extra) {
    b->PutCode(0xC0 + 5, 8);
    b->Put(extra, 16);
  };
  struct Case {
    const char* name;
    void (*write)(BitWriter*);
    size_t size;
    DecodeStatus status;
  };
  BitWriter good;
  good.Put(1, 1);  // final
  good.Put(1, 2);  // fixed codes
  literal(&good, 'a');
  length285(&good, 65535);  // 65538 bytes from 1 back
  good.PutCode(0, 5);
  good.PutCode(0x0C, 7);  // 258 - 256: length 4
  good.PutCode(30, 5);    // distance 32769 + 100
  good.Put(100, 14);
  good.PutCode(0, 7);  // end of block
  DecodeResult r = DecodeAll({9, 0, 0, 65543}, good.Take());
  EXPECT_EQ(r.status, DecodeStatus::kEnd) << r.reason;
  EXPECT_EQ(r.data, std::vector<uint8_t>(65543, 'a'));

  BitWriter far;  // a distance before the first byte
  far.Put(1, 1);
  far.Put(1, 2);
  literal(&far, 'a');
  far.PutCode(0x01, 7);  // length 3
  far.PutCode(1, 5);     // distance 2
  far.PutCode(0, 7);
  r = DecodeAll({9, 0, 0, 4}, far.Take());
  EXPECT_EQ(r.status, DecodeStatus::kDamaged);
  EXPECT_EQ(r.reason, "has damaged data");

  BitWriter reserved;  // block type 3
  reserved.Put(1, 1);
  reserved.Put(3, 2);
  r = DecodeAll({9, 0, 0, 4}, reserved.Take());
  EXPECT_EQ(r.status, DecodeStatus::kDamaged);
}

}  // namespace
}  // namespace tarnove::decode
