// SPDX-License-Identifier: GPL-2.0-or-later
// An output stream over a file descriptor that it does not own, buffered,
// retrying on EINTR and remembering the first write error.
#ifndef TARNOVE_COMMAND_FD_STREAM_H_
#define TARNOVE_COMMAND_FD_STREAM_H_

#include <memory>
#include <ostream>
#include <streambuf>

namespace tarnove {

class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd);
  ~FdStreamBuf() override;
  FdStreamBuf(const FdStreamBuf&) = delete;
  FdStreamBuf& operator=(const FdStreamBuf&) = delete;

  int error() const { return error_; }  // errno of the first failed write, or 0

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, size_t size);
  bool Drain();

  int fd_;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;  // not zeroed: most runs write a few lines
};

class FdOutputStream : public std::ostream {
 public:
  explicit FdOutputStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }
  int error() const { return buf_.error(); }

 private:
  FdStreamBuf buf_;
};

}  // namespace tarnove

#endif  // TARNOVE_COMMAND_FD_STREAM_H_
