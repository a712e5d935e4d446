// SPDX-License-Identifier: GPL-2.0-or-later
#include "text/line_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarnove {
namespace {

// Hands out its text a few bytes at a time, so line ends fall across reads.
class StringSource : public ByteSource {
 public:
  StringSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  ssize_t Read(char* buffer, size_t size) override {
    size_t count = std::min({size, chunk_, text_.size() - offset_});
    std::memcpy(buffer, text_.data() + offset_, count);
    offset_ += count;
    return static_cast<ssize_t>(count);
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t offset_ = 0;
};

std::vector<std::string> ReadAll(const std::string& text, size_t chunk) {
  StringSource source(text, chunk);
  LineReader reader(source);
  std::vector<std::string> lines;
  while (reader.HasLine()) lines.push_back(reader.ReadLine());
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LineReaderTest, TextLineRule) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\n\rb", {"a", "", "b"}},
      {std::string("a\0b\r\n", 5), {"ab"}},
      {"a\r\nb\x1a"
       "c\r\nd",
       {"a", "b"}},
      {"\x1a"
       "a",
       {}},
      {"a\r\n\x1a", {"a"}},
      {"a\r\r\n", {"a", ""}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1, 2, 1000}) {
      EXPECT_EQ(ReadAll(c.text, chunk), c.lines)
          << testing::PrintToString(c.text) << " chunk " << chunk;
    }
  }
}

class FailingSource : public ByteSource {
 public:
  ssize_t Read(char*, size_t) override {
    errno = EIO;
    return -1;
  }
};

TEST(LineReaderTest, FailedReadEndsAndReports) {
  FailingSource source;
  LineReader reader(source);
  EXPECT_FALSE(reader.HasLine());
  EXPECT_EQ(reader.error(), EIO);
}

}  // namespace
}  // namespace tarnove
