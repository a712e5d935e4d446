// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the central-directory reader: the input is the
// whole archive file, given through a memfd as the commands give a file.
// Every archive it accepts is also written again without its first member,
// as PKZIP -d writes it, and that copy must read back with the others,
// unless what now follows the stub, or where the comment's records point,
// makes a record in the stub or the comment parse (PKZIP -d then refuses
// the copy and leaves the archive as it was).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/zip/central_directory.h"
#include "formats/zip/zip_records.h"
#include "formats/zip/zip_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("archive", MFD_CLOEXEC);
  static int copy_fd = memfd_create("copy", MFD_CLOEXEC);
  if (fd < 0 || copy_fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  tarnove::ArchiveProblem problem;
  auto directory = tarnove::ReadCentralDirectory(fd, size, &problem);
  if (!directory) return 0;
  for (const auto& entry : directory->entries) {
    if (entry.data_offset + entry.compressed_size > entry.record_end || entry.record_end > size) {
      __builtin_trap();
    }
  }
  if (directory->entries.size() < 2) return 0;
  std::vector<bool> keep(directory->entries.size(), true);
  keep[0] = false;
  std::string reason;
  if (ftruncate(copy_fd, 0) != 0 || lseek(copy_fd, 0, SEEK_SET) != 0) return 0;
  if (!tarnove::WriteWithout(fd, *directory, keep, copy_fd, &reason)) return 0;
  off_t copy_size = lseek(copy_fd, 0, SEEK_CUR);
  uint64_t copy_bytes = static_cast<uint64_t>(copy_size);
  auto copy = tarnove::ReadCentralDirectory(copy_fd, copy_bytes, &problem);
  if (!copy) {
    bool read_error = false;
    uint64_t comment = copy_bytes - directory->end.comment.size();
    if (tarnove::zip::FindStrayRecord(copy_fd, copy_bytes, 0, directory->stub_size, &read_error) ||
        tarnove::zip::FindStrayRecord(copy_fd, copy_bytes, comment, copy_bytes, &read_error)) {
      return 0;
    }
    __builtin_trap();
  }
  if (copy->entries.size() != directory->entries.size() - 1) __builtin_trap();
  for (size_t i = 0; i < copy->entries.size(); ++i) {
    const auto& was = directory->entries[i + 1];
    const auto& now = copy->entries[i];
    if (now.raw_name != was.raw_name || now.crc != was.crc ||
        now.compressed_size != was.compressed_size ||
        now.record_end - now.local_header_offset != was.record_end - was.local_header_offset) {
      __builtin_trap();
    }
  }
  return 0;
}
