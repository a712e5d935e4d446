// SPDX-License-Identifier: GPL-2.0-or-later
// Reads every member of one ARC, PAK, ZOO or ARJ archive to its end and its
// CRC checked, as a -t would, and prints one line per member that fails.
// Usage: formats_bench ARCHIVE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "formats/arc/arc_reader.h"
#include "formats/arj/arj_reader.h"
#include "formats/zoo/zoo_reader.h"

int main(int argc, char** argv) {
  using namespace tarnove::formats;
  if (argc != 2) {
    std::fprintf(stderr, "usage: formats_bench ARCHIVE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<uint8_t> head(4096);
  ssize_t n = pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  OpenFunction open_archive = LooksLikeArj(head, size)   ? OpenArj
                              : LooksLikeZoo(head, size) ? OpenZoo
                              : LooksLikeArc(head, size) ? OpenArc
                                                         : nullptr;
  if (open_archive == nullptr) {
    std::fprintf(stderr, "%s: not an ARC, PAK, ZOO or ARJ archive\n", argv[1]);
    return 1;
  }
  Problem problem;
  auto reader = open_archive(fd, size, &problem);
  if (!reader) {
    std::printf("%s %s\n", argv[1], problem.reason.c_str());
    return 1;
  }
  int failed = 0;
  for (size_t i = 0; i < reader->Members().size(); ++i) {
    std::string reason;
    if (!reader->Read(i, nullptr, &reason)) {
      std::printf("%s %s\n", reader->Members()[i].raw_name.c_str(), reason.c_str());
      ++failed;
    }
  }
  std::printf("%zu members, %d failed\n", reader->Members().size(), failed);
  return failed == 0 ? 0 : 1;
}
