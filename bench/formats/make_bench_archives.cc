// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmark's archives of the kinds no Debian tool writes:
// make_bench_archives DATA DIR writes DIR/BIG.LZH (-lh5-, level 0 headers),
// DIR/BIG.ZOO (ZOO's LZW) and DIR/BIG.PAK (PAK's distilled, method 11),
// DATA cut into eight members, packed by the tests' own packers.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archiver/decode/testing/format_encoders.h"
#include "formats/arc/testing/arc_writer.h"
#include "formats/common/crc16.h"
#include "formats/zoo/testing/zoo_writer.h"

namespace enc = tarnove::decode::testing_support;
using tarnove::formats::Crc16;

namespace {

void Put(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One member with a level-0 header: its size and checksum, the method,
// the sizes, the MS-DOS time, the attribute, the level, the name, the
// CRC-16 of the data.
void PutLhaMember(std::vector<uint8_t>* out, const std::string& name,
                  const std::vector<uint8_t>& plain, const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> h;
  for (char c : std::string("-lh5-")) h.push_back(static_cast<uint8_t>(c));
  Put(&h, static_cast<uint32_t>(packed.size()), 4);
  Put(&h, static_cast<uint32_t>(plain.size()), 4);
  Put(&h, (12u << 11), 2);                           // 12:00
  Put(&h, ((2023 - 1980) << 9) | (6 << 5) | 15, 2);  // 15 June 2023
  h.push_back(0x20);
  h.push_back(0);  // level 0
  h.push_back(static_cast<uint8_t>(name.size()));
  for (char c : name) h.push_back(static_cast<uint8_t>(c));
  Put(&h, Crc16(0, plain), 2);
  uint8_t sum = 0;
  for (uint8_t b : h) sum += b;
  out->push_back(static_cast<uint8_t>(h.size()));
  out->push_back(sum);
  out->insert(out->end(), h.begin(), h.end());
  out->insert(out->end(), packed.begin(), packed.end());
}

bool Write(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bench_archives DATA DIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t piece = (data.size() + 7) / 8;
  std::vector<uint8_t> lzh;
  std::vector<tarnove::formats::testing_support::ZooEntry> zoo;
  std::vector<tarnove::formats::testing_support::ArcEntry> pak;
  for (size_t i = 0; i * piece < data.size(); ++i) {
    std::vector<uint8_t> plain(data.begin() + i * piece,
                               data.begin() + std::min(data.size(), (i + 1) * piece));
    const std::string name = "PART" + std::to_string(i) + ".DAT";
    PutLhaMember(&lzh, name, plain, enc::Lzh(plain, 8192, 14, 4));
    tarnove::formats::testing_support::ZooEntry entry;
    entry.name = name;
    entry.method = 1;
    entry.plain = plain;
    entry.packed = enc::ZooLzw(plain);
    zoo.push_back(std::move(entry));
    tarnove::formats::testing_support::ArcEntry pak_entry;
    pak_entry.name = name;
    pak_entry.method = 11;
    pak_entry.packed = enc::Distill(plain);
    pak_entry.plain = std::move(plain);
    pak.push_back(std::move(pak_entry));
  }
  lzh.push_back(0);
  const std::string dir = argv[2];
  if (!Write(dir + "/BIG.LZH", lzh) ||
      !Write(dir + "/BIG.ZOO", tarnove::formats::testing_support::MakeZoo(zoo)) ||
      !Write(dir + "/BIG.PAK", tarnove::formats::testing_support::MakeArc(pak))) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
