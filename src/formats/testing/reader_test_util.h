// SPDX-License-Identifier: GPL-2.0-or-later
// What the format readers' tests share: archives made by Debian's tools in
// a directory of the test's own, opened through a reader, every member
// read, and the damage a test does to a copy.
#ifndef TARNOVE_FORMATS_TESTING_READER_TEST_UTIL_H_
#define TARNOVE_FORMATS_TESTING_READER_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "util/fd.h"

namespace tarnove::formats::testing_support {

// A fresh directory under the test's temporary directory.
std::string MakeTempDir();

// True when `tool` is on PATH.
bool HaveTool(const std::string& tool);

// Runs `command` through /bin/sh in `dir`; its exit status (0 is success).
// Test-only: the command lines are the test's own.
int RunIn(const std::string& dir, const std::string& command);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// A repeatable mix of text and noise, so that packers really pack.
std::string SampleData(size_t size, uint32_t seed);

// A fixture committed beside the tests: TARNOVE_SOURCE_DIR/src/formats/...
std::string Fixture(const std::string& relative);

// An archive opened through `open`: the descriptor lives as long as the
// reader.
struct Opened {
  UniqueFd fd;
  std::unique_ptr<Reader> reader;
  Problem problem;
};
Opened OpenWith(OpenFunction open, const std::string& path);

// Every member read in order: its bytes, or "!" and the reason it failed.
std::vector<std::string> ReadAll(Reader& reader);

// A copy of `path` with the byte at `offset` inverted, or cut to `size`.
std::string Flipped(const std::string& path, uint64_t offset, const std::string& dir);
std::string Truncated(const std::string& path, uint64_t size, const std::string& dir);

}  // namespace tarnove::formats::testing_support

#endif  // TARNOVE_FORMATS_TESTING_READER_TEST_UTIL_H_
