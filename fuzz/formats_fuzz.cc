// SPDX-License-Identifier: GPL-2.0-or-later
// One archive kind of the table (FUZZ_KIND, "identify" for the table
// itself): the input is a whole file, opened through the kind's reader and
// every member read to its end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "formats/identify.h"

using namespace tarnove::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ArchiveKind* kind = nullptr;
  if (std::strcmp(FUZZ_KIND, "identify") == 0) {
    kind = IdentifyArchive(std::span<const uint8_t>(data, size), size);
    if (!kind || !kind->open) return 0;
  } else {
    for (const ArchiveKind& k : ArchiveKinds()) {
      if (std::strcmp(k.name, FUZZ_KIND) == 0) kind = &k;
    }
  }
  static int fd = memfd_create("fuzz", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  Problem problem;
  auto reader = kind->open(fd, size, &problem);
  if (!reader) return 0;
  for (size_t i = 0; i < reader->Members().size(); ++i) {
    std::string reason;
    reader->Read(i, {}, &reason);
  }
  return 0;
}
