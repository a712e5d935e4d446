// libFuzzer target for the central-directory reader: the input is the
// whole archive file, given through a memfd as the commands give a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "formats/zip/central_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  tarnove::ArchiveProblem problem;
  auto directory = tarnove::ReadCentralDirectory(fd, size, &problem);
  if (directory) {
    for (const auto& entry : directory->entries) {
      if (entry.data_offset + entry.compressed_size > size) __builtin_trap();
    }
  }
  return 0;
}
