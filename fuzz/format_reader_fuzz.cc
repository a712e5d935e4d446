// SPDX-License-Identifier: GPL-2.0-or-later
// One libFuzzer target per format reader (FUZZ_OPEN names its open
// function): the input as an archive file, opened, listed and every member
// read to its end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/arc/arc_reader.h"
#include "formats/arj/arj_reader.h"
#include "formats/zoo/zoo_reader.h"

#ifndef FUZZ_OPEN
#error "FUZZ_OPEN names the reader"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnove::formats;
  static int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  Problem problem;
  auto reader = FUZZ_OPEN(fd, size, &problem);
  if (!reader) {
    if (problem.reason.empty()) abort();
    return 0;
  }
  for (size_t i = 0; i < reader->Members().size(); ++i) {
    std::string reason;
    uint64_t total = 0;
    bool ok = reader->Read(
        i,
        [&](std::span<const uint8_t> piece, std::string*) {
          total += piece.size();
          return true;
        },
        &reason);
    if (!ok && reason.empty()) abort();
    if (ok && total != reader->Members()[i].size && !reader->Members()[i].directory) abort();
  }
  return 0;
}
