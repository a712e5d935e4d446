// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/memory_bound.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/errno_text.h"
#include "util/fd.h"
#include "util/file_io.h"

namespace tarnove {

uint64_t ProcessDataBytes() {
  // RLIMIT_DATA counts the private writable mappings (heap, anonymous
  // mmap, thread stacks). /proc/self/statm's data field is that count and
  // the main stack, in pages: read in one call, where /proc/self/status,
  // whose VmData leaves the stack out, costs every command some 50 us to
  // have the kernel write.
  UniqueFd statm = OpenFile("/proc/self/statm", O_RDONLY);
  if (!statm.valid()) return 0;
  char text[256];
  ssize_t got = ReadSome(statm.get(), text, sizeof text - 1);
  if (got <= 0) return 0;
  text[got] = '\0';
  // "size resident shared text lib data dt"
  unsigned long long fields[6];
  if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2],
                  &fields[3], &fields[4], &fields[5]) != 6) {
    return 0;
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? fields[5] * static_cast<uint64_t>(page) : 0;
}

bool BoundProcessMemory(uint64_t headroom, std::string* error) {
  const uint64_t now = ProcessDataBytes();
  if (now == 0) {
    *error = "cannot read /proc/self/status";
    return false;
  }
  struct rlimit limit;
  if (::getrlimit(RLIMIT_DATA, &limit) != 0) {
    *error = "getrlimit: " + ErrnoText(errno);
    return false;
  }
  const uint64_t wanted = now + headroom;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted) return true;
  limit.rlim_cur = static_cast<rlim_t>(wanted);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
  }
  if (::setrlimit(RLIMIT_DATA, &limit) != 0) {
    *error = "setrlimit: " + ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace tarnove
