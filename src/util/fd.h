// SPDX-License-Identifier: GPL-2.0-or-later
// File descriptors that close themselves, and open() that always adds
// O_CLOEXEC and retries on EINTR.
#ifndef TARNOVE_UTIL_FD_H_
#define TARNOVE_UTIL_FD_H_

#include <sys/types.h>

#include <string>

namespace tarnove {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the returned descriptor.
  int Release();
  void Reset(int fd = -1);
  // Closes now; returns close()'s result (0, or -1 with errno set), which
  // matters for files just written.
  int Close();

 private:
  int fd_ = -1;
};

// open()/openat() with O_CLOEXEC added, retried on EINTR. Invalid on error
// (errno set).
UniqueFd OpenFile(const std::string& path, int flags, mode_t mode = 0);
UniqueFd OpenFileAt(int dir_fd, const std::string& name, int flags, mode_t mode = 0);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_FD_H_
