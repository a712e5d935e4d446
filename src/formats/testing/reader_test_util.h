// SPDX-License-Identifier: GPL-2.0-or-later
// What every format family's tests share: a scratch directory of the
// test's own, files and commands in it (the Debian archivers that write and
// test the formats), sample data, an archive opened through a reader with
// every member read back, and the damage a test does to a copy.
#ifndef TARNOVE_FORMATS_TESTING_READER_TEST_UTIL_H_
#define TARNOVE_FORMATS_TESTING_READER_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/reader.h"
#include "util/fd.h"

namespace tarnove::formats::testing_support {

// A fresh directory under the test's temporary directory, its name
// starting with `name`, removed at the end (kept when KEEP_SCRATCH is set).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::vector<uint8_t>& data) const;
  std::vector<uint8_t> Read(const std::string& name) const;
  // RunIn(path(), command).
  int Run(const std::string& command) const;

 private:
  std::string path_;
};

// True when `tool` is on PATH.
bool HaveTool(const std::string& tool);

// Runs `command` through /bin/sh in `dir`, its output discarded and its
// input empty; its exit status (0 is success), -1 when it did not exit.
// Test-only: the command lines are the test's own.
int RunIn(const std::string& dir, const std::string& command);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data);
void WriteFile(const std::string& path, std::span<const uint8_t> data);

// A fixture committed beside the tests: TARNOVE_SOURCE_DIR/src/formats/...
std::string Fixture(const std::string& relative);

// Repeatable sample data. Words: a board's words with bursts of noise, so
// that packers really pack; RandomBytes: bytes below `alphabet`; Skewed:
// bytes around 128, such as squeezing suits.
std::vector<uint8_t> Words(size_t n, uint32_t seed);
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet = 256);
std::vector<uint8_t> Skewed(size_t n, uint32_t seed);
// Words as a string, for the tests that compare strings.
std::string SampleData(size_t n, uint32_t seed);

// The MS-DOS date and time of a file's modification time, in local time.
void DosTimeOf(const std::string& path, uint16_t* date, uint16_t* time);

// An archive opened through `open`: the descriptor lives as long as the
// reader (declared first, so it is closed after the reader goes).
struct Opened {
  UniqueFd fd;
  std::unique_ptr<Reader> reader;
  Problem problem;
};
Opened OpenWith(OpenFunction open, const std::string& path);

// Every member read in order.
struct ReadBack {
  bool ok = false;
  std::string reason;
  std::vector<uint8_t> data;
};
std::vector<ReadBack> ReadAllMembers(Reader& reader);
// The same as strings: each member's bytes, or "!" and the reason it failed.
std::vector<std::string> ReadAll(Reader& reader);

// A copy of `path` in `dir` with the byte at `offset` inverted, or cut to
// `size` bytes.
std::string Flipped(const std::string& path, uint64_t offset, const std::string& dir);
std::string Truncated(const std::string& path, uint64_t size, const std::string& dir);

}  // namespace tarnove::formats::testing_support

#endif  // TARNOVE_FORMATS_TESTING_READER_TEST_UTIL_H_
