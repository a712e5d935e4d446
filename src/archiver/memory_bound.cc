// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/memory_bound.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/errno_text.h"

namespace tarnove {

uint64_t ProcessDataBytes() {
  // RLIMIT_DATA counts the private writable mappings (heap, anonymous
  // mmap, thread stacks): VmData is that count.
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long value = 0;
    if (std::sscanf(line, "VmData: %llu kB", &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(status);
  return kib * 1024;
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
