// SPDX-License-Identifier: GPL-2.0-or-later
#include "command/fd_stream.h"

#include <cerrno>
#include <string_view>

#include "util/file_io.h"

namespace tarnove {

namespace {
// Collects output in a fixed buffer that is sent on when full, flushed or destroyed, each write
// passing through one method that refuses all further data after the first failure.
constexpr size_t kBufferSize = 1 << 16;
}  // namespace

FdStreamBuf::FdStreamBuf(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {
  setp(buffer_.get(), buffer_.get() + kBufferSize);
}

FdStreamBuf::~FdStreamBuf() { Drain(); }

bool FdStreamBuf::WriteAll(const char* data, size_t size) {
  if (error_ != 0) return false;
  if (!::tarnove::WriteAll(fd_, std::string_view(data, size))) {
    error_ = errno;
    return false;
  }
  return true;
}

bool FdStreamBuf::Drain() {
  bool ok = WriteAll(pbase(), static_cast<size_t>(pptr() - pbase()));
  // Reset even after a failure, so unwritten bytes are dropped, not retried.
  setp(buffer_.get(), buffer_.get() + kBufferSize);
  return ok;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  // With eof there is no character to store, only the drain.
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize size) {
  if (size <= epptr() - pptr()) {
    traits_type::copy(pptr(), data, static_cast<size_t>(size));
    pbump(static_cast<int>(size));
    return size;
  }
  // With 4 bytes free, a 10-byte write sends the 65532 buffered first, to keep the order, then its
  // own 10 directly.
  if (!Drain() || !WriteAll(data, static_cast<size_t>(size))) return 0;
  return size;
}

int FdStreamBuf::sync() { return Drain() ? 0 : -1; }

}  // namespace tarnove
