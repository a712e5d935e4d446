// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/testing/reader_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/file_io.h"

namespace tarnove::formats::testing_support {

// Gives archive tests a directory to work in, repeatable input bytes, shell commands to pack them
// with, and a way to read the result back. A test typically writes sample data into a ScratchDir,
// runs an archiver there through Run, then passes the archive to OpenWith and the reader to
// ReadAllMembers or ReadAll. Flipped and Truncated write damaged copies under new names, so the
// source archive stays intact for the next case. The sample data depends only on its arguments, so
// a failing test sees the same bytes on each run.
ScratchDir::ScratchDir(const std::string& name) {
  std::string pattern = ::testing::TempDir() + "/" + name + ".XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  EXPECT_NE(made, nullptr) << pattern;
  path_ = made ? made : "";
}

ScratchDir::~ScratchDir() {
  // An empty path_ means the directory was never made, so there is nothing to remove. The
  // error_code form of remove_all reports failures without throwing a filesystem error out of the
  // destructor.
  if (!path_.empty() && !getenv("KEEP_SCRATCH")) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

void ScratchDir::Write(const std::string& name, const std::vector<uint8_t>& data) const {
  WriteFile(File(name), data);
}

std::vector<uint8_t> ScratchDir::Read(const std::string& name) const {
  std::string data = ReadFile(File(name));
  return {data.begin(), data.end()};
}

int ScratchDir::Run(const std::string& command) const { return RunIn(path_, command); }

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

int RunIn(const std::string& dir, const std::string& command) {
  // The parentheses make the redirections hold for the whole of `command`, even "a; b". If cd
  // fails, the command does not run and the status is not 0. `dir` stands in single quotes, so it
  // must not contain one.
  std::string line = "cd '" + dir + "' && ( " + command + " ) > /dev/null 2>&1 < /dev/null";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void WriteFile(const std::string& path, std::span<const uint8_t> data) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string Fixture(const std::string& relative) {
  return std::string(TARNOVE_SOURCE_DIR) + "/src/formats/" + relative;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed;
  for (auto& b : out) {
    // A linear congruential step; unsigned arithmetic wraps at 32 bits, so the sequence is the
    // same everywhere. The value is taken from the top byte because the low bits repeat quickly:
    // the lowest one just alternates. `alphabet` must be from 1 to 256 for each value below it to
    // be possible, and never 0.
    x = x * 1664525u + 1013904223u;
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
    // About one word in 97 is followed by 0 to 299 noise bytes, seeded from the current state so
    // that they repeat with the seed too.
    if ((x >> 8) % 97 == 0) {
      auto noise = RandomBytes((x >> 12) % 300, x);
      out.insert(out.end(), noise.begin(), noise.end());
    }
  }
  // The last word or burst may run past n, so the result is cut to the exact size, perhaps in the
  // middle of a word.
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
    // Four draws of 0 to 15 add up to 0 to 60, so bytes lie between 98 and 158. Sums near 30 come
    // up most often, which puts the peak at 128.
    b = static_cast<uint8_t>(98 + sum);
  }
  return out;
}

std::string SampleData(size_t n, uint32_t seed) {
  std::vector<uint8_t> words = Words(n, seed);
  return {words.begin(), words.end()};
}

void DosTimeOf(const std::string& path, uint16_t* date, uint16_t* time) {
  struct stat st {};
  stat(path.c_str(), &st);
  struct tm tm {};
  // The date packs years since 1980, month and day: 15 March 1992 is 12 << 9 | 3 << 5 | 15 =
  // 0x186F. The time keeps seconds in steps of two, so 13:45:30 and 13:45:31 are both 0x6DAF.
  localtime_r(&st.st_mtime, &tm);
  *date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

Opened OpenWith(OpenFunction open, const std::string& path) {
  Opened o;
  o.fd = OpenFile(path, O_RDONLY);
  struct stat st {};
  if (!o.fd.valid() || fstat(o.fd.get(), &st) != 0) {
    // A file that cannot be opened is a fault of the test's setup and fails the test here, leaving
    // the reader null. An archive that `open` refuses adds no failure: the test looks at `problem`
    // itself.
    ADD_FAILURE() << "cannot open " << path;
    return o;
  }
  o.reader = open(o.fd.get(), static_cast<uint64_t>(st.st_size), &o.problem);
  return o;
}

std::vector<ReadBack> ReadAllMembers(Reader& reader) {
  std::vector<ReadBack> all;
  for (size_t i = 0; i < reader.Members().size(); ++i) {
    ReadBack back;
    // Each member is read once and in ascending order, as Reader requires. A failed member does
    // not end the loop, and the pieces it delivered before failing stay in its data.
    back.ok = reader.Read(
        i,
        [&](std::span<const uint8_t> piece, std::string*) {
          back.data.insert(back.data.end(), piece.begin(), piece.end());
          return true;
        },
        &back.reason);
    all.push_back(std::move(back));
  }
  return all;
}

std::vector<std::string> ReadAll(Reader& reader) {
  std::vector<std::string> out;
  for (const ReadBack& back : ReadAllMembers(reader)) {
    // The data of a failed member is dropped here, leaving for example "!fails CRC check".
    out.push_back(back.ok ? std::string(back.data.begin(), back.data.end()) : "!" + back.reason);
  }
  return out;
}

namespace {
std::string CopyName(const std::string& path, const std::string& dir, const char* tag) {
  // Counts over the whole process, so two copies of one file get different names, such as
  // "cut0-a.rar" and "cut1-a.rar".
  static std::atomic<int> counter{0};
  // With no slash in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
  // is the base name.
  std::string base = path.substr(path.find_last_of('/') + 1);
  return dir + "/" + tag + std::to_string(counter++) + "-" + base;
}
}  // namespace

std::string Flipped(const std::string& path, uint64_t offset, const std::string& dir) {
  std::string data = ReadFile(path);
  EXPECT_LT(offset, data.size()) << path;
  // EXPECT_LT records a failure but goes on, so the index is checked again before use. Inverting
  // all eight bits makes sure that the byte changes, whatever it was: 0x41 becomes 0xBE.
  if (offset < data.size()) data[offset] = static_cast<char>(~data[offset]);
  std::string copy = CopyName(path, dir, "flipped");
  WriteFile(copy, data);
  return copy;
}

std::string Truncated(const std::string& path, uint64_t size, const std::string& dir) {
  std::string data = ReadFile(path);
  // The size is capped at the file's own, since resize would otherwise pad the copy with zero
  // bytes.
  data.resize(std::min<uint64_t>(size, data.size()));
  std::string copy = CopyName(path, dir, "cut");
  WriteFile(copy, data);
  return copy;
}

}  // namespace tarnove::formats::testing_support
