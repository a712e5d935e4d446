// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/decode_test_util.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tarnove::decode {

DecodeResult DecodeAll(const MemberMethod& member, const std::vector<uint8_t>& packed,
                       size_t in_slice, size_t out_slice) {
  std::string reason;
  auto decoder = MakeDecoder(member, &reason);
  if (!decoder) {
    DecodeResult result;
    result.status = DecodeStatus::kDamaged;
    result.reason = reason;
    return result;
  }
  return DecodeWith(*decoder, packed, in_slice, out_slice);
}

DecodeResult DecodeWith(Decoder& decoder, const std::vector<uint8_t>& packed, size_t in_slice,
                        size_t out_slice) {
  DecodeResult result;
  size_t pos = 0;
  size_t avail = std::min(packed.size(), in_slice);
  std::vector<uint8_t> out(out_slice);
  int idle = 0;
  while (true) {
    bool last = avail == packed.size();
    std::span<const uint8_t> in(packed.data() + pos, avail - pos);
    DecodeStep step = decoder.Decode(in, last, out);
    if (step.consumed > in.size() || step.produced > out.size()) {
      ADD_FAILURE() << "step past its buffers";
      result.stalled = true;
      return result;
    }
    pos += step.consumed;
    result.data.insert(result.data.end(), out.begin(), out.begin() + step.produced);
    if (step.status != DecodeStatus::kMore) {
      result.status = step.status;
      if (step.status == DecodeStatus::kDamaged) result.reason = decoder.Reason();
      return result;
    }
    if (step.consumed == 0 && step.produced == 0) {
      if (last || ++idle > 2) {
        result.stalled = true;
        return result;
      }
      avail = std::min(packed.size(), avail + in_slice);
    } else {
      idle = 0;
      if (avail - pos < in_slice) avail = std::min(packed.size(), pos + in_slice);
    }
  }
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> XzOf(const std::vector<uint8_t>& plain, uint32_t dictionary) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  options.dict_size = dictionary;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder(&s, filters, LZMA_CHECK_CRC64), LZMA_OK);
  std::vector<uint8_t> out(plain.size() + 1000);
  s.next_in = plain.data();
  s.avail_in = plain.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

std::vector<uint8_t> WithXzDictionaryCode(std::vector<uint8_t> xz, uint8_t code) {
  const size_t block = 12;
  const size_t header_size = (xz[block] + 1) * 4;
  // Block flags, then the LZMA2 filter: ID 0x21, properties size 1, the byte.
  EXPECT_EQ(xz[block + 2], 0x21);
  xz[block + 4] = code;
  uint32_t crc = lzma_crc32(xz.data() + block, header_size - 4, 0);
  for (int i = 0; i < 4; ++i)
    xz[block + header_size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return xz;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>((x >> 24) % alphabet);
  }
  return out;
}

std::vector<uint8_t> Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the ",  "sysop ",       "uploads ", "PKZIP ",  "archive ", "\x90\x90 ", "file\r\n", "board ",
      "node ", "FILE_ID.DIZ ", "1992 ",    "caller ", "ANSI ",    "\x1b[0m",   "ratio ",   "door "};
  std::vector<uint8_t> out;
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    const char* w = kWords[(x >> 20) % 16];
    out.insert(out.end(), w, w + strlen(w));
    if ((x >> 8) % 97 == 0) {
      // Now and then a stretch of noise, so matches reach far back.
      auto noise = RandomBytes((x >> 12) % 300, x);
      out.insert(out.end(), noise.begin(), noise.end());
    }
  }
  out.resize(n);
  return out;
}

CrossCheck CheckWithOthers(const std::vector<testing_support::PackedMember>& members,
                           const std::string& name) {
  std::string path = ::testing::TempDir() + "/" + name + ".zip";
  {
    std::ofstream f(path, std::ios::binary);
    f << testing_support::MakeZipFile(members);
  }
  auto run = [](const std::string& command) {
    int rc = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  CrossCheck check;
  check.unzip = run("unzip -tqq '" + path + "'");
  check.sevenzip = run("7zz t '" + path + "'");
  std::remove(path.c_str());
  return check;
}

}  // namespace tarnove::decode
