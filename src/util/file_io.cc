// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace tarnove {

// Wraps the single-shot system calls in loops, so that callers get a whole transfer or a failure
// explained by errno. CopyBytes falls back on ReadFullAt and WriteAll, and CopyToEnd is built from
// ReadSome and WriteAll. A write or copy that fails midway leaves what it had already written in
// the target, and the target's position after it.
ssize_t ReadSome(int fd, void* data, size_t size) {
  ssize_t count;
  do {
    count = ::read(fd, data, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

bool ReadFullAt(int fd, void* data, size_t size, uint64_t offset) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // pread() keeps returning 0 at the end of the file, so without this exit a short file would
    // loop forever.
    if (n == 0) {
      errno = 0;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool CopyBytes(int from, uint64_t from_offset, int to, uint64_t size) {
  // copy_file_range lets the file system share or copy the blocks itself;
  // a plain read/write loop covers file systems that refuse it.
  loff_t in_offset = static_cast<loff_t>(from_offset);
  while (size > 0) {
    // The kernel advances in_offset by what it copied, and the null offset makes it move the
    // position of `to` as well. The fallback below can therefore take over in the middle of a
    // copy.
    ssize_t n = ::copy_file_range(from, &in_offset, to, nullptr, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      errno = 0;
      return false;
    }
    size -= static_cast<uint64_t>(n);
  }
  if (size == 0) return true;
  // Only errors that say this call cannot serve these files lead to the plain loop; others, such
  // as a full disk, are final.
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  std::vector<char> buffer(1 << 16);
  while (size > 0) {
    size_t chunk = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    // ReadFullAt leaves errno at 0 when `from` ends early, the same signal the loop above gives.
    if (!ReadFullAt(from, buffer.data(), chunk, static_cast<uint64_t>(in_offset))) return false;
    if (!WriteAll(to, std::string_view(buffer.data(), chunk))) return false;
    in_offset += static_cast<loff_t>(chunk);
    size -= chunk;
  }
  return true;
}

int CopyToEnd(int from, int to, bool* read_failed) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t got = ReadSome(from, buffer.data(), buffer.size());
    if (got < 0) {
      *read_failed = true;
      return errno;
    }
    if (got == 0) return 0;
    // *read_failed is not touched here, so the caller must set it to false beforehand to tell a
    // write error from a read error.
    if (!WriteAll(to, std::string_view(buffer.data(), static_cast<size_t>(got)))) return errno;
  }
}

bool SyncDirectory(int dir_fd) {
  while (::fsync(dir_fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

UniqueFd CreateTempFileAt(int dir_fd, const std::string& prefix, std::string* name, mode_t mode) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t kSuffix = 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // From the kernel's generator, each time: a generator kept in the
    // process would repeat, in every command the server forks, the state
    // each inherits, and a std::random_device costs more to set up.
    unsigned char random[kSuffix];
    ssize_t got;
    while ((got = ::getrandom(random, sizeof random, 0)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof random)) {
      std::random_device device;  // a kernel before 3.17
      for (unsigned char& byte : random) byte = static_cast<unsigned char>(device());
    }
    std::string candidate = prefix;
    // The terminating NUL is left out, which gives 36 letters: byte 200 picks index 200 % 36 = 20,
    // a "U".
    for (unsigned char byte : random) candidate += kLetters[byte % (sizeof(kLetters) - 1)];
    UniqueFd fd = OpenFileAt(dir_fd, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd.valid()) {
      *name = candidate;
      return fd;
    }
    // Only a name already taken is worth another try. Any other error goes back at once in errno,
    // with the invalid descriptor.
    if (errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return UniqueFd();
}

}  // namespace tarnove
