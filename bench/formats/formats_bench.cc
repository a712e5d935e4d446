// SPDX-License-Identifier: GPL-2.0-or-later
// Tests every member of one archive through the table of kinds, as
// PKUNZIP -t will: formats_bench FILE. Prints the kind, the members and
// the bytes read; exits 1 when any member fails.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "formats/identify.h"
#include "util/fd.h"

using namespace tarnove;
using namespace tarnove::formats;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: formats_bench FILE\n");
    return 2;
  }
  UniqueFd fd = OpenFile(argv[1], O_RDONLY);
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  Problem problem;
  const ArchiveKind* kind = IdentifyArchiveFile(fd.get(), size, &problem);
  if (!kind || !kind->open) {
    std::printf("%s %s\n", argv[1],
                kind && kind->unreadable ? kind->unreadable : problem.reason.c_str());
    return 1;
  }
  auto reader = kind->open(fd.get(), size, &problem);
  if (!reader) {
    std::printf("%s %s\n", argv[1], problem.reason.c_str());
    return 1;
  }
  uint64_t bytes = 0;
  int failed = 0;
  for (size_t i = 0; i < reader->Members().size(); ++i) {
    const Member& m = reader->Members()[i];
    if (m.directory) continue;  // as UNPACK, nothing to read
    if (reader->Checked(i)) {   // as UNPACK, decoded whole by the listing
      bytes += m.size;
      continue;
    }
    std::string reason;
    bool ok = reader->Read(
        i,
        [&](std::span<const uint8_t> data, std::string*) {
          bytes += data.size();
          return true;
        },
        &reason);
    if (!ok) {
      std::printf("%s %s\n", reader->Members()[i].raw_name.c_str(), reason.c_str());
      ++failed;
    }
  }
  std::printf("%s: %s, %zu members, %llu bytes\n", argv[1], kind->name, reader->Members().size(),
              static_cast<unsigned long long>(bytes));
  return failed ? 1 : 0;
}
