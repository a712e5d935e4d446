// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/common/testing/format_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace tarnove::formats::testing_support {

// Gives format tests a scratch directory, a way to open an archive and read it back, and
// repeatable sample data. A test fills a ScratchDir with files or runs shell commands in it, then
// OpenWith passes a descriptor to the format's open function and ReadAllMembers collects what the
// reader yields. The directory is wiped on construction and its path joins the name with the
// process id, so two live objects in one process need different names.
ScratchDir::ScratchDir(const std::string& name) {
  path_ = ::testing::TempDir() + "/" + name + "." + std::to_string(getpid());
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // Setting KEEP_SCRATCH to any value, even an empty one, leaves the files in place.
  if (!getenv("KEEP_SCRATCH")) std::filesystem::remove_all(path_);
}

void ScratchDir::Write(const std::string& name, const std::vector<uint8_t>& data) const {
  std::ofstream f(File(name), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> ScratchDir::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int ScratchDir::Run(const std::string& command) const {
  // The path stands in single quotes, so it must not contain one. In a list such as "a; b" the
  // redirections apply to b alone.
  std::string line = "cd '" + path_ + "' && " + command + " > /dev/null 2>&1 < /dev/null";
  int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Opened::~Opened() {
  // The reader goes first, while the descriptor it was opened on is still valid; left to member
  // destruction, it would outlive the close below.
  reader.reset();
  if (fd >= 0) close(fd);
}

std::unique_ptr<Opened> OpenWith(OpenFunction open, const std::string& path) {
  auto opened = std::make_unique<Opened>();
  opened->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (opened->fd < 0 || fstat(opened->fd, &st) != 0) {
    // This records a failure without stopping the test, so the caller gets a non-null Opened whose
    // reader was never set.
    ADD_FAILURE() << "cannot open " << path;
    return opened;
  }
  opened->reader = open(opened->fd, static_cast<uint64_t>(st.st_size), &opened->problem);
  return opened;
}

std::vector<ReadBack> ReadAllMembers(Reader* reader) {
  std::vector<ReadBack> all;
  for (size_t i = 0; i < reader->Members().size(); ++i) {
    ReadBack back;
    back.ok = reader->Read(
        i,
        [&](std::span<const uint8_t> piece, std::string*) {
          back.data.insert(back.data.end(), piece.begin(), piece.end());
          return true;
        },
        &back.reason);
    // Failed members are kept too, with the pieces that arrived before the failure, so indexes
    // match Members().
    all.push_back(std::move(back));
  }
  return all;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    // The top byte of the state is reduced to 0 up to alphabet - 1, so alphabet must not be 0.
    b = static_cast<uint8_t>((x >> 24) % alphabet);
  }
  return out;
}

std::vector<uint8_t> Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the ",  "sysop ",       "uploads ", "ARC ",    "archive ", "\x90\x90 ", "file\r\n", "board ",
      "node ", "FILE_ID.DIZ ", "1992 ",    "caller ", "ANSI ",    "\x1b[0m",   "ratio ",   "door "};
  std::vector<uint8_t> out;
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    const char* w = kWords[(x >> 20) % 16];
    out.insert(out.end(), w, w + strlen(w));
    // About one word in 97 is followed by a run of 0 to 299 random bytes, seeded from the current
    // state and so repeatable.
    if ((x >> 8) % 97 == 0) {
      auto noise = RandomBytes((x >> 12) % 300, x);
      out.insert(out.end(), noise.begin(), noise.end());
    }
  }
  // The last word or run can overshoot n, so the excess is cut off.
  out.resize(n);
  return out;
}

std::vector<uint8_t> Skewed(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed;
  for (auto& b : out) {
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
      x = x * 1664525u + 1013904223u;
      sum += static_cast<int>((x >> 24) % 16);
    }
    // Four values of 0 to 15 sum to 0 to 60, giving bytes 98 to 158 that cluster around 128.
    b = static_cast<uint8_t>(98 + sum);
  }
  return out;
}

void DosTimeOf(const std::string& path, uint16_t* date, uint16_t* time) {
  struct stat st {};
  stat(path.c_str(), &st);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  *date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

}  // namespace tarnove::formats::testing_support
