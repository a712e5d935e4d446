// SPDX-License-Identifier: GPL-2.0-or-later
// Writes a benchmark archive of members packed as PKZIP 1.x packed them,
// with the test-only packers:
//   make-old-archive OUT.ZIP shrink|implode|reduce MEMBERS MEMBER_KB
// The members are text of words and numbers, as real text files are.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "archiver/decode/testing/old_method_encoders.h"
#include "archiver/decode/testing/zip_writer.h"

namespace packers = tarnove::decode::testing_support;

// Packs all members in memory and writes the file last, so an unknown method, found while packing
// the first member, returns 2 before OUT.ZIP is opened. With MEMBERS 0 the method is not looked
// at.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make-old-archive OUT.ZIP shrink|implode|reduce MEMBERS MEMBER_KB\n";
    return 2;
  }
  std::string method = argv[2];
  int members = std::atoi(argv[3]);
  size_t member_size = static_cast<size_t>(std::atoi(argv[4])) * 1024;
  static const char* kWords[] = {"upload",  "door",     "caller",   "archive", "node",
                                 "sysop",   "board",    "file",     "modem",   "baud",
                                 "message", "bulletin", "download", "ratio",   "echomail"};
  // The fixed seed gives the same text for the same arguments, so separate runs measure equal
  // data.
  std::mt19937 random(1992);
  std::vector<packers::PackedMember> packed;
  for (int i = 0; i < members; ++i) {
    std::string text;
    while (text.size() < member_size) {
      text += kWords[random() % 15];
      if (random() % 5 == 0) text += std::to_string(random() % 100000);
      text += random() % 12 == 0 ? "\r\n" : " ";
    }
    // The last word may run past the end; the cut makes the member exactly MEMBER_KB long.
    text.resize(member_size);
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string name = "FILE" + std::to_string(i) + ".TXT";
    if (method == "shrink") {
      packed.push_back(packers::MakeMember(name, 1, 0, packers::Shrink(data), data));
    } else if (method == "implode") {
      // Even members get true, odd ones false. ImplodeFlags and Implode must be given the same
      // pair, as the flags tell a reader how the data was packed.
      bool tree = i % 2 == 0;
      packed.push_back(packers::MakeMember(name, 6, packers::ImplodeFlags(true, tree),
                                           packers::Implode(data, true, tree), data));
    } else if (method == "reduce") {
      // The factor goes 1, 2, 3, 4 and round again, and the method number is one more: FILE0 has
      // factor 1 and method 2, FILE3 factor 4 and method 5.
      int factor = 1 + i % 4;
      packed.push_back(packers::MakeMember(name, static_cast<uint16_t>(1 + factor), 0,
                                           packers::Reduce(data, factor), data));
    } else {
      std::cerr << "unknown method " << method << "\n";
      return 2;
    }
  }
  std::ofstream(argv[1], std::ios::binary) << packers::MakeZipFile(packed);
  return 0;
}
