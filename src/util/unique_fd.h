// File descriptors that close themselves, and the few whole-buffer I/O
// calls the commands of tarnove-cmd need (all retry on EINTR).
#ifndef TARNOVE_UTIL_UNIQUE_FD_H_
#define TARNOVE_UTIL_UNIQUE_FD_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// Reads exactly `size` bytes at `offset`. False on error or end of file
// (errno is 0 at end of file).
bool ReadFullAt(int fd, void* data, size_t size, uint64_t offset);

// Writes all of `data`; false on error (errno set).
bool WriteAll(int fd, std::string_view data);

// Copies `size` bytes of `from`, starting at `from_offset`, to the current
// position of `to`. False on error, or when `from` ends early (errno 0).
bool CopyBytes(int from, uint64_t from_offset, int to, uint64_t size);

// fsync() of a directory, so a rename or a new entry in it is durable.
bool SyncDirectory(int dir_fd);

// Creates a new file in `dir_fd` named `prefix` + a random suffix, opened
// for reading and writing with O_EXCL and O_NOFOLLOW. On success stores
// its name in *name.
UniqueFd CreateTempFileAt(int dir_fd, const std::string& prefix, std::string* name,
                          mode_t mode = 0600);

// strerror() of errno as a message; "unexpected end of file" for 0.
std::string ErrnoText(int error);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_UNIQUE_FD_H_
