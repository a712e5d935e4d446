// SPDX-License-Identifier: GPL-2.0-or-later
// Reads text files line by line by the system's text-line rule.
#ifndef TARNOVE_TEXT_LINE_READER_H_
#define TARNOVE_TEXT_LINE_READER_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tarnove {

// Where a LineReader takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to size bytes into buffer. Returns the count read, 0 at the
  // end, or -1 on failure with errno set.
  virtual ssize_t Read(char* buffer, size_t size) = 0;
};

// A line ends at CR, at CR LF (one line end) or at a lone LF, since files
// written on Linux end their lines that way. NUL bytes are dropped; a
// Ctrl-Z byte ends the file; the end of the file ends a last line without a
// line end; a final line end gives no extra empty line.
class LineReader {
 public:
  explicit LineReader(ByteSource& source);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True when another line can be read. False at the end, at a Ctrl-Z, and
  // after a failed read (see error()).
  bool HasLine();
  // The next line without its line end; empty when there is none.
  std::string ReadLine();
  // errno of a failed read, 0 when none failed.
  int error() const { return error_; }

 private:
  // Makes at least one byte available unless the file has ended.
  bool Fill();

  ByteSource& source_;
  char buffer_[16384];
  size_t start_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace tarnove

#endif  // TARNOVE_TEXT_LINE_READER_H_
