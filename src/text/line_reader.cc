// SPDX-License-Identifier: GPL-2.0-or-later
#include "text/line_reader.h"

#include <cerrno>

namespace tarnove {

namespace {
constexpr char kCtrlZ = 0x1a;
}

LineReader::LineReader(ByteSource& source) : source_(source) {}

bool LineReader::Fill() {
  if (start_ < end_) return true;
  while (!ended_) {
    ssize_t count = source_.Read(buffer_, sizeof buffer_);
    if (count < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      ended_ = true;
    } else if (count == 0) {
      ended_ = true;
    } else {
      start_ = 0;
      end_ = static_cast<size_t>(count);
      return true;
    }
  }
  return false;
}

bool LineReader::HasLine() { return Fill() && buffer_[start_] != kCtrlZ; }

std::string LineReader::ReadLine() {
  std::string line;
  while (Fill()) {
    char c = buffer_[start_];
    if (c == kCtrlZ) return line;  // left in place: the file ends here
    ++start_;
    if (c == '\n') return line;
    if (c == '\r') {
      if (Fill() && buffer_[start_] == '\n') ++start_;
      return line;
    }
    if (c != '\0') line += c;
  }
  return line;
}

}  // namespace tarnove
