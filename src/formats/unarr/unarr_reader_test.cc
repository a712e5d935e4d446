// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/unarr/unarr_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "formats/rar/rar_scan.h"
#include "formats/testing/reader_test_util.h"
#include "util/fd.h"

namespace tarnove::formats {
namespace {

using testing_support::Fixture;
using testing_support::Flipped;
using testing_support::ReadAll;
using testing_support::ReadFile;
using testing_support::RunIn;
using testing_support::ScratchDir;

// libunarr takes the archives of RAR 2.0's methods, which no free tool
// writes; it reads RAR 2.9's methods the same way, so libarchive's RAR 2.9
// samples test the reader's own part: pairing the walk's records with
// libunarr's entries, the data, the CRC check.
std::unique_ptr<Reader> OpenViaUnarr(int fd, uint64_t size, Problem* problem) {
  RarScan scan;
  if (!ScanRar(fd, size, 0, &scan, problem)) return nullptr;
  return OpenRarWithUnarr(fd, size, scan, problem);
}

TEST(UnarrReader, ReadsFilesSkippingDirectories) {
  auto o = testing_support::OpenWith(&OpenViaUnarr,
                                     Fixture("libarchive/testdata/rar_compress_normal.rar"));
  ASSERT_TRUE(o.reader) << o.problem.reason;
  const auto& members = o.reader->Members();
  ASSERT_FALSE(members.empty());
  std::vector<std::string> data = ReadAll(*o.reader);
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].raw_name);
    EXPECT_NE(data[i].substr(0, 1), "!") << data[i];
    EXPECT_EQ(data[i].size(), members[i].size);
    EXPECT_FALSE(members[i].method.empty());
  }
}

TEST(UnarrReader, FlippedDataFails) {
  ScratchDir scratch("unarr");
  const std::string& dir = scratch.path();
  std::string path = Fixture("libarchive/testdata/rar_compress_normal.rar");
  uint64_t size = ReadFile(path).size();
  for (uint64_t offset : {size / 3, size / 2}) {
    SCOPED_TRACE(offset);
    auto o = testing_support::OpenWith(&OpenViaUnarr, Flipped(path, offset, dir));
    if (!o.reader) continue;
    bool failed = false;
    for (const std::string& d : ReadAll(*o.reader)) failed = failed || d.substr(0, 1) == "!";
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace tarnove::formats
