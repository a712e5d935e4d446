// A file descriptor that closes itself.
#ifndef TARNOVE_SCANNER_UNIQUE_FD_H_
#define TARNOVE_SCANNER_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace tarnove::scanner {

// Owns one descriptor and closes it when destroyed, reset or assigned over. A move hands the
// descriptor on and leaves -1 behind, so the source has nothing left to close.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor it should keep.
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_UNIQUE_FD_H_
