// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/testing/reader_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace tarnove::formats::testing_support {

std::string MakeTempDir() {
  std::string pattern = ::testing::TempDir() + "formats_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  EXPECT_NE(made, nullptr);
  return made ? made : "";
}

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

int RunIn(const std::string& dir, const std::string& command) {
  std::string line = "cd '" + dir + "' && ( " + command + " ) > /dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string SampleData(size_t size, uint32_t seed) {
  std::string out;
  out.reserve(size);
  uint32_t x = seed * 2654435761u + 1;
  static const char* const kWords[] = {"upload ", "sysop ",   "caller ", "board ",
                                       "door ",   "archive ", "\r\n",    "node "};
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    if ((x >> 28) < 11) {
      out += kWords[(x >> 16) & 7];
    } else {
      out += static_cast<char>(x >> 8);
    }
  }
  out.resize(size);
  return out;
}

std::string Fixture(const std::string& relative) {
  return std::string(TARNOVE_SOURCE_DIR) + "/src/formats/" + relative;
}

Opened OpenWith(OpenFunction open, const std::string& path) {
  Opened o;
  o.fd = OpenFile(path, O_RDONLY);
  EXPECT_TRUE(o.fd.valid()) << path;
  struct stat st {};
  fstat(o.fd.get(), &st);
  o.reader = open(o.fd.get(), static_cast<uint64_t>(st.st_size), &o.problem);
  return o;
}

std::vector<std::string> ReadAll(Reader& reader) {
  std::vector<std::string> out;
  for (size_t i = 0; i < reader.Members().size(); ++i) {
    std::string data;
    std::string reason;
    bool ok = reader.Read(
        i,
        [&](std::span<const uint8_t> piece, std::string*) {
          data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return true;
        },
        &reason);
    out.push_back(ok ? data : "!" + reason);
  }
  return out;
}

namespace {
std::string CopyName(const std::string& path, const std::string& dir, const char* tag) {
  static std::atomic<int> counter{0};
  std::string base = path.substr(path.find_last_of('/') + 1);
  return dir + "/" + tag + std::to_string(counter++) + "-" + base;
}
}  // namespace

std::string Flipped(const std::string& path, uint64_t offset, const std::string& dir) {
  std::string data = ReadFile(path);
  EXPECT_LT(offset, data.size()) << path;
  if (offset < data.size()) data[offset] = static_cast<char>(~data[offset]);
  std::string copy = CopyName(path, dir, "flipped");
  WriteFile(copy, data);
  return copy;
}

std::string Truncated(const std::string& path, uint64_t size, const std::string& dir) {
  std::string data = ReadFile(path);
  data.resize(std::min<uint64_t>(size, data.size()));
  std::string copy = CopyName(path, dir, "cut");
  WriteFile(copy, data);
  return copy;
}

}  // namespace tarnove::formats::testing_support
