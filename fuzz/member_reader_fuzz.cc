// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the archive reader as PKUNZIP -t and -o use it: the
// input is the whole archive file, given through a memfd; every member the
// directory reader accepts is read through its decoder. Output past a
// member's declared size aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "formats/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  tarnove::ArchiveProblem problem;
  auto archive = tarnove::OpenSoundArchive(fd, &problem);
  if (!archive) return 0;
  tarnove::MemberReader reader;
  for (const tarnove::CentralEntry& entry : archive->directory.entries) {
    // A bomb's declared size is not worth the time: the test refuses it first.
    if (entry.IsEncrypted() || entry.uncompressed_size > (64u << 20)) continue;
    uint64_t total = 0;
    std::string reason;
    reader.Read(
        fd, entry,
        [&](std::span<const uint8_t> piece, std::string*) {
          total += piece.size();
          if (total > entry.uncompressed_size) __builtin_trap();
          return true;
        },
        &reason);
  }
  return 0;
}
