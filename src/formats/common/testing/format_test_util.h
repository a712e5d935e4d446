// SPDX-License-Identifier: GPL-2.0-or-later
// What the format readers' tests share: a scratch directory, files and
// commands in it (the Debian archivers that write and test the formats),
// sample data, and a reader's whole content read back.
#ifndef TARNOVE_FORMATS_COMMON_TESTING_FORMAT_TEST_UTIL_H_
#define TARNOVE_FORMATS_COMMON_TESTING_FORMAT_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/reader.h"

namespace tarnove::formats::testing_support {

// A fresh directory under the test's temporary directory, removed at the end.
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
  // Runs `command` with the directory as the current one (output
  // discarded); returns the exit status, -1 when it did not exit.
  int Run(const std::string& command) const;

 private:
  std::string path_;
};

struct Opened {
  std::unique_ptr<Reader> reader;
  Problem problem;
  int fd = -1;
  ~Opened();
};
// Opens `path` with `open`.
std::unique_ptr<Opened> OpenWith(OpenFunction open, const std::string& path);

struct ReadBack {
  bool ok = false;
  std::string reason;
  std::vector<uint8_t> data;
};
// Reads every member in order.
std::vector<ReadBack> ReadAllMembers(Reader* reader);

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet = 256);
std::vector<uint8_t> Words(size_t n, uint32_t seed);
// Bytes around 128, such as squeezing suits.
std::vector<uint8_t> Skewed(size_t n, uint32_t seed);

// The MS-DOS date and time of a file's modification time, in local time.
void DosTimeOf(const std::string& path, uint16_t* date, uint16_t* time);

}  // namespace tarnove::formats::testing_support

#endif  // TARNOVE_FORMATS_COMMON_TESTING_FORMAT_TEST_UTIL_H_
