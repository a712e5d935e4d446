// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/libarchive/libarchive_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

#include "formats/testing/reader_test_util.h"

namespace tarnove::formats {
namespace {

using testing_support::Flipped;
using testing_support::HaveTool;
using testing_support::OpenWith;
using testing_support::ReadAll;
using testing_support::ReadFile;
using testing_support::RunIn;
using testing_support::SampleData;
using testing_support::ScratchDir;
using testing_support::Truncated;
using testing_support::WriteFile;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Two files and one in a directory, dated 08-30-94 11:04 local time.
class LibarchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = SampleData(300000, 1);
    b_ = SampleData(5000, 2);
    WriteFile(dir_ + "/a.txt", a_);
    WriteFile(dir_ + "/b.bin", b_);
    ASSERT_EQ(RunIn(dir_,
                    "mkdir sub && cp b.bin sub/c.bin && "
                    "touch -d '1994-08-30 11:04:00' a.txt b.bin sub/c.bin sub"),
              0);
  }

  // Makes `name` with `command` in the fixture's directory, or skips.
  std::string Make(const std::string& tool, const std::string& name, const std::string& command) {
    if (!HaveTool(tool)) return "";
    EXPECT_EQ(RunIn(dir_, command), 0) << command;
    return dir_ + "/" + name;
  }

  static constexpr uint16_t kDate = ((1994 - 1980) << 9) | (8 << 5) | 30;
  static constexpr uint16_t kTime = (11 << 11) | (4 << 5);
  ScratchDir scratch_{"libarchive"};
  const std::string dir_ = scratch_.path();
  std::string a_, b_;
};

TEST_F(LibarchiveTest, SevenZipEveryMethod) {
  for (const char* method : {"LZMA", "LZMA2", "PPMd", "BZip2", "Deflate", "Copy"}) {
    SCOPED_TRACE(method);
    std::string name = std::string(method) + ".7z";
    std::string path =
        Make("7zz", name, "7zz a -m0=" + std::string(method) + " " + name + " a.txt b.bin sub");
    if (path.empty()) GTEST_SKIP() << "7zz is not installed";
    auto o = OpenWith(&Open7z, path);
    ASSERT_TRUE(o.reader) << o.problem.reason;
    EXPECT_EQ(o.reader->Format(), "7z");
    std::map<std::string, std::string> got;
    std::vector<std::string> data = ReadAll(*o.reader);
    for (size_t i = 0; i < data.size(); ++i) {
      const Member& m = o.reader->Members()[i];
      std::string name = m.raw_name;
      if (!name.empty() && name.back() == '/') name.pop_back();
      got[name + (m.directory ? "/" : "")] = data[i];
      EXPECT_EQ(m.dos_date, kDate) << m.raw_name;
      EXPECT_EQ(m.dos_time, kTime) << m.raw_name;
      if (!m.directory) {
        EXPECT_EQ(m.size, data[i].size()) << m.raw_name;
      }
    }
    EXPECT_EQ(got["a.txt"], a_);
    EXPECT_EQ(got["b.bin"], b_);
    EXPECT_EQ(got["sub/c.bin"], b_);
    EXPECT_EQ(got.count("sub/"), 1u);
    EXPECT_EQ(RunIn(dir_, "7zz t " + name), 0);
  }
}

TEST_F(LibarchiveTest, SevenZipDamageAndTruncation) {
  std::string path = Make("7zz", "x.7z", "7zz a x.7z a.txt b.bin");
  if (path.empty()) GTEST_SKIP() << "7zz is not installed";
  uint64_t size = ReadFile(path).size();
  for (uint64_t offset : {uint64_t{40}, size / 3, size / 2}) {
    SCOPED_TRACE(offset);
    std::string bad = Flipped(path, offset, dir_);
    EXPECT_NE(RunIn(dir_, "7zz t " + bad), 0);
    auto o = OpenWith(&Open7z, bad);
    ASSERT_TRUE(o.reader) << o.problem.reason;
    bool failed = false;
    for (const std::string& d : ReadAll(*o.reader)) failed = failed || d.substr(0, 1) == "!";
    EXPECT_TRUE(failed);
  }
  // The headers lie at the end: a flipped header byte or any cut fails
  // the whole archive.
  EXPECT_FALSE(OpenWith(&Open7z, Flipped(path, size - 5, dir_)).reader);
  for (uint64_t cut : {uint64_t{40}, size / 2, size - 1}) {
    SCOPED_TRACE(cut);
    auto o = OpenWith(&Open7z, Truncated(path, cut, dir_));
    EXPECT_FALSE(o.reader);
    EXPECT_FALSE(o.problem.reason.empty());
  }
}

TEST_F(LibarchiveTest, SevenZipEncrypted) {
  std::string data = Make("7zz", "data.7z", "7zz a -psecret data.7z a.txt");
  if (data.empty()) GTEST_SKIP() << "7zz is not installed";
  auto o = OpenWith(&Open7z, data);
  ASSERT_TRUE(o.reader) << o.problem.reason;
  EXPECT_EQ(ReadAll(*o.reader)[0], "!is encrypted");

  std::string headers = Make("7zz", "headers.7z", "7zz a -psecret -mhe=on headers.7z a.txt");
  auto h = OpenWith(&Open7z, headers);
  EXPECT_FALSE(h.reader);
  EXPECT_EQ(h.problem.reason, "is encrypted");
}

TEST_F(LibarchiveTest, SevenZipSelfExtractor) {
  std::string path = Make("7zz", "x.7z", "7zz a x.7z a.txt");
  if (path.empty()) GTEST_SKIP() << "7zz is not installed";
  // A stub of any size before the archive, as 7-Zip's own search finds it.
  std::string stub = "MZ" + std::string(5000, '\x90');
  WriteFile(dir_ + "/sfx.exe", stub + ReadFile(path));
  auto o = OpenWith(&Open7z, dir_ + "/sfx.exe");
  ASSERT_TRUE(o.reader) << o.problem.reason;
  EXPECT_EQ(ReadAll(*o.reader)[0], a_);
}

TEST_F(LibarchiveTest, TarEveryFormat) {
  for (const char* format : {"ustar", "pax", "gnu", "v7"}) {
    SCOPED_TRACE(format);
    std::string name = std::string(format) + ".tar";
    std::string path =
        Make("tar", name, "tar --format=" + std::string(format) + " -cf " + name + " a.txt sub");
    if (path.empty()) GTEST_SKIP() << "tar is not installed";
    auto o = OpenWith(&OpenTar, path);
    ASSERT_TRUE(o.reader) << o.problem.reason;
    const auto& members = o.reader->Members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].raw_name, "a.txt");
    EXPECT_EQ(members[0].size, a_.size());
    EXPECT_EQ(members[0].method, "Stored");
    EXPECT_EQ(members[0].dos_date, kDate);
    EXPECT_TRUE(members[1].directory);
    EXPECT_EQ(members[2].raw_name, "sub/c.bin");
    std::vector<std::string> data = ReadAll(*o.reader);
    EXPECT_EQ(data[0], a_);
    EXPECT_EQ(data[2], b_);
  }
  // A tar cut inside a member's data.
  auto cut = OpenWith(&OpenTar, Truncated(dir_ + "/ustar.tar", 100000, dir_));
  if (cut.reader) {
    EXPECT_EQ(ReadAll(*cut.reader)[0], "!is truncated");
  } else {
    EXPECT_EQ(cut.problem.reason, "is truncated");
  }
}

struct StreamCase {
  const char* tool;
  const char* command;  // makes `file` from a.txt
  const char* file;
  OpenFunction open;
  const char* format;
  const char* method;
  const char* member;
  const char* tester;
};

TEST_F(LibarchiveTest, StreamsAreOneMember) {
  const StreamCase kCases[] = {
      {"gzip", "gzip -k a.txt", "a.txt.gz", &OpenGzip, "gzip", "Deflate", "a.txt", "gzip -t"},
      // No name in the header: the archive's name without its extension.
      {"gzip", "gzip -n -c a.txt > NONAME.GZ", "NONAME.GZ", &OpenGzip, "gzip", "Deflate", "NONAME",
       "gzip -t"},
      {"bzip2", "bzip2 -k a.txt", "a.txt.bz2", &OpenBzip2, "bzip2", "BZip2", "a.txt", "bzip2 -t"},
      {"xz", "xz -k a.txt", "a.txt.xz", &OpenXz, "xz", "XZ", "a.txt", "xz -t"},
      {"zstd", "zstd -q -k a.txt", "a.txt.zst", &OpenZstd, "Zstandard", "Zstd", "a.txt",
       "zstd -q -t"},
      {"xz", "xz --format=lzma -k a.txt", "a.txt.lzma", &OpenLzma, "LZMA", "LZMA", "a.txt",
       "xz --format=lzma -t"},
  };
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string path = Make(c.tool, c.file, c.command);
    if (path.empty()) continue;
    auto o = OpenWith(c.open, path);
    ASSERT_TRUE(o.reader) << o.problem.reason;
    EXPECT_EQ(o.reader->Format(), c.format);
    ASSERT_EQ(o.reader->Members().size(), 1u);
    const Member& m = o.reader->Members()[0];
    EXPECT_EQ(m.raw_name, c.member);
    EXPECT_EQ(m.method, c.method);
    EXPECT_EQ(ReadAll(*o.reader)[0], a_);
    EXPECT_EQ(RunIn(dir_, std::string(c.tester) + " " + c.file), 0);

    uint64_t size = ReadFile(path).size();
    std::string bad = Flipped(path, size / 2, dir_);
    EXPECT_NE(RunIn(dir_, std::string(c.tester) + " '" + bad + "'"), 0);
    auto flipped = OpenWith(c.open, bad);
    ASSERT_TRUE(flipped.reader) << flipped.problem.reason;
    std::string got = ReadAll(*flipped.reader)[0];
    EXPECT_TRUE(got == "!has damaged data" || got == "!fails CRC check") << got.substr(0, 40);

    auto cut = OpenWith(c.open, Truncated(path, size - 6, dir_));
    ASSERT_TRUE(cut.reader) << cut.problem.reason;
    got = ReadAll(*cut.reader)[0];
    EXPECT_TRUE(got == "!is truncated" || got == "!has damaged data") << got.substr(0, 40);
  }
}

// After a gzip stream's last member only transfer padding may follow, as
// after a ZIP; anything else is a damaged member or bytes no reader
// accounts for, which gzip -t warns of.
TEST_F(LibarchiveTest, AfterAGzipStreamOnlyPaddingMayFollow) {
  std::string path = Make("gzip", "a.txt.gz", "gzip -k a.txt");
  if (path.empty()) GTEST_SKIP() << "gzip is not installed";
  const std::string stream = ReadFile(path);
  struct Case {
    const char* what;
    std::string tail;
    const char* got;  // the member's bytes ("" for a_) or its reason
  } cases[] = {
      {"XMODEM's Ctrl-Z", std::string(100, '\x1a'), ""},
      {"NULs and a CR LF", std::string(50, '\0') + "\r\n", ""},
      {"a second member", stream, ""},
      {"other bytes", "GIF89a" + std::string(20, '\0'), "!has data after its end"},
      {"a second member's magic damaged", "\x1f\x8c" + stream.substr(2), "!has data after its end"},
      {"a second member's flags damaged", stream.substr(0, 3) + "\xff" + stream.substr(4),
       "!has damaged data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ + "/tail.gz", stream + c.tail);
    auto o = OpenWith(&OpenGzip, dir_ + "/tail.gz");
    if (!o.reader) {
      EXPECT_EQ("!" + o.problem.reason, c.got);
      continue;
    }
    std::string got = ReadAll(*o.reader)[0];
    if (*c.got) {
      EXPECT_EQ(got, c.got);
    } else {
      EXPECT_EQ(got, c.tail == stream ? a_ + a_ : a_);
    }
  }
}

// LZMA alone has no container to say where the stream ends: after its
// end only transfer padding may follow, as after a gzip stream.
TEST_F(LibarchiveTest, AfterAnLzmaStreamOnlyPaddingMayFollow) {
  std::string path = Make("xz", "a.lzma", "xz --format=lzma -c a.txt > a.lzma");
  if (path.empty()) GTEST_SKIP() << "xz is not installed";
  const std::string stream = ReadFile(path);
  struct Case {
    const char* what;
    std::string tail;
    const char* got;  // "" for a_
  } cases[] = {
      {"XMODEM's Ctrl-Z", std::string(100, '\x1a'), ""},
      {"NULs and a CR LF", std::string(50, '\0') + "\r\n", ""},
      {"a payload", kEicar, "!has data after its end"},
      {"a second stream", stream, "!has data after its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ + "/tail.lzma", stream + c.tail);
    auto o = OpenWith(&OpenLzma, dir_ + "/tail.lzma");
    ASSERT_TRUE(o.reader) << o.problem.reason;
    std::string got = ReadAll(*o.reader)[0];
    EXPECT_EQ(got, *c.got ? std::string(c.got) : a_) << got.substr(0, 40);
  }
}

TEST_F(LibarchiveTest, CompressedTarIsTheTarsMembers) {
  std::string path = Make("tar", "x.tgz", "tar -czf x.tgz a.txt b.bin");
  if (path.empty()) GTEST_SKIP() << "tar is not installed";
  auto o = OpenWith(&OpenGzip, path);
  ASSERT_TRUE(o.reader) << o.problem.reason;
  ASSERT_EQ(o.reader->Members().size(), 2u);
  EXPECT_EQ(o.reader->Members()[1].raw_name, "b.bin");
  EXPECT_EQ(o.reader->Members()[1].size, b_.size());
  std::vector<std::string> data = ReadAll(*o.reader);
  EXPECT_EQ(data[0], a_);
  EXPECT_EQ(data[1], b_);
}

// A stream's content is a tar's only when a tar accounts for all of it:
// after the tar's end, zeros up to the stream's end. Anything else is the
// stream's one member, its content whole, which the extraction identifies
// in turn: 1 KB of zeros and a payload, which libarchive takes for an
// empty tar and stops reading, is one member holding the payload.
TEST_F(LibarchiveTest, AStreamIsATarOnlyWhenTheTarAccountsForAllOfIt) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  ASSERT_EQ(RunIn(dir_, "tar --format=ustar -cf x.tar a.txt"), 0);
  const std::string tar = ReadFile(dir_ + "/x.tar");
  struct Content {
    const char* what;
    std::string bytes;
    bool tar;
  } contents[] = {
      {"a tar", tar, true},
      {"a tar and more zeros", tar + std::string(5000, '\0'), true},
      {"1 KB of zeros, then a payload", std::string(1024, '\0') + kEicar, false},
      // Longer than the look for a tar decodes: read on from where it ended.
      {"300 KB of no tar", a_, false},
      {"a tar, then a payload", tar + kEicar, false},
      {"a tar cut short", tar.substr(0, 100000), false},
      // An empty tar holds nothing that could be a member: the zeros are.
      {"1 KB of zeros", std::string(1024, '\0'), false},
      {"nothing", "", false},
  };
  struct Stream {
    const char* tool;
    const char* command;  // packs content.bin into s.dat
    OpenFunction open;
    const char* method;
  } streams[] = {
      {"gzip", "gzip -c content.bin > s.dat", &OpenGzip, "Deflate"},
      {"bzip2", "bzip2 -c content.bin > s.dat", &OpenBzip2, "BZip2"},
      {"xz", "xz -c content.bin > s.dat", &OpenXz, "XZ"},
      {"zstd", "zstd -q -c content.bin > s.dat", &OpenZstd, "Zstd"},
      {"xz", "xz --format=lzma -c content.bin > s.dat", &OpenLzma, "LZMA"},
  };
  for (const Stream& stream : streams) {
    if (!HaveTool(stream.tool)) continue;
    for (const Content& content : contents) {
      SCOPED_TRACE(std::string(stream.tool) + ": " + content.what);
      WriteFile(dir_ + "/content.bin", content.bytes);
      ASSERT_EQ(RunIn(dir_, stream.command), 0);
      auto o = OpenWith(stream.open, dir_ + "/s.dat");
      ASSERT_TRUE(o.reader) << o.problem.reason;
      ASSERT_EQ(o.reader->Members().size(), 1u);
      const Member& m = o.reader->Members()[0];
      // Only a tar that accounts for the whole stream was decoded whole
      // by the listing, so that a test may take it as read.
      EXPECT_EQ(o.reader->Checked(0), content.tar);
      std::vector<std::string> data = ReadAll(*o.reader);
      if (content.tar) {
        EXPECT_EQ(m.raw_name, "a.txt");
        EXPECT_EQ(data[0], a_);
      } else {
        EXPECT_EQ(m.method, stream.method);
        EXPECT_EQ(m.size, kUnknownSize);
        EXPECT_EQ(data[0], content.bytes) << data[0].substr(0, 40);
      }
    }
  }
}

// The same rule for a tar on its own, with the transfer padding a ZIP may
// have after it: other bytes after its end no reader accounts for.
TEST_F(LibarchiveTest, AfterATarOnlyPaddingMayFollow) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  ASSERT_EQ(RunIn(dir_, "tar --format=ustar -cf x.tar a.txt"), 0);
  const std::string tar = ReadFile(dir_ + "/x.tar");
  struct Case {
    const char* what;
    std::string file;
    const char* reason;  // "" when it reads
  } cases[] = {
      {"as tar writes it", tar, ""},
      {"XMODEM's Ctrl-Z", tar + std::string(128, '\x1a'), ""},
      {"no end blocks", tar.substr(0, 512 + (a_.size() + 511) / 512 * 512), ""},
      {"a payload", tar + kEicar, "has data after its end"},
      {"a second tar", tar + tar, "has data after its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ + "/case.tar", c.file);
    auto o = OpenWith(&OpenTar, dir_ + "/case.tar");
    if (*c.reason) {
      EXPECT_FALSE(o.reader);
      EXPECT_EQ(o.problem.reason, c.reason);
      continue;
    }
    ASSERT_TRUE(o.reader) << o.problem.reason;
    EXPECT_EQ(ReadAll(*o.reader), std::vector<std::string>{a_});
  }
}

// A stream's dictionary or window is cut to what the stream declares it
// yields (an xz file's indexes, a Zstandard frame's content size), as a
// ZIP member's is to its size; one that passes 64 MiB even so is refused
// before anything is decoded. So xz -9 (64 MiB) of anything is read.
TEST_F(LibarchiveTest, StreamWindowsAreCutAndRefusedPastTheBound) {
  // A frame that declares a 256 MB window and no content size.
  std::string zst = dir_ + "/big.zst";
  WriteFile(zst, std::string("\x28\xB5\x2F\xFD\x00\x90", 6) + std::string(100, 'x'));
  auto z = OpenWith(&OpenZstd, zst);
  EXPECT_FALSE(z.reader);
  EXPECT_EQ(z.problem.reason, "needs more memory than the unpack allows");
  if (!HaveTool("xz")) return;
  std::string nine = Make("xz", "nine.xz", "xz -c --lzma2=dict=64MiB a.txt > nine.xz");
  auto o = OpenWith(&OpenXz, nine);
  ASSERT_TRUE(o.reader) << o.problem.reason;
  EXPECT_EQ(ReadAll(*o.reader), std::vector<std::string>{a_});

  // 128 MiB declared in the block header (its CRC made to fit; the data
  // read the same with any larger dictionary): cut to what the index
  // says, and read; with the index damaged, nothing says what the stream
  // yields, and it is refused.
  std::string xz = ReadFile(Make("xz", "small.xz", "xz -c --lzma2=dict=1MiB a.txt > small.xz"));
  const size_t block = 12, header_size = (static_cast<uint8_t>(xz[block]) + 1) * 4;
  ASSERT_EQ(xz[block + 2], 0x21);  // LZMA2, its one byte of properties
  xz[block + 4] = 30;              // 2^27
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(xz.data() + block), header_size - 4);
  xz.replace(block + header_size - 4, 4, reinterpret_cast<const char*>(&crc), 4);
  WriteFile(dir_ + "/large.xz", xz);
  auto large = OpenWith(&OpenXz, dir_ + "/large.xz");
  ASSERT_TRUE(large.reader) << large.problem.reason;
  EXPECT_EQ(ReadAll(*large.reader), std::vector<std::string>{a_});
  xz[xz.size() - 13] ^= 1;  // the index's CRC, just before the footer
  WriteFile(dir_ + "/unsized.xz", xz);
  auto unsized = OpenWith(&OpenXz, dir_ + "/unsized.xz");
  EXPECT_FALSE(unsized.reader);
  EXPECT_EQ(unsized.problem.reason, "needs more memory than the unpack allows");
}

TEST_F(LibarchiveTest, CabStoredAndMszip) {
  for (const char* flags : {"-c", "-cz"}) {
    SCOPED_TRACE(flags);
    std::string name = std::string(flags[2] ? "mszip" : "stored") + ".cab";
    std::string path =
        Make("gcab", name, "gcab " + std::string(flags) + " " + name + " a.txt b.bin");
    if (path.empty()) GTEST_SKIP() << "gcab is not installed";
    auto o = OpenWith(&OpenCab, path);
    ASSERT_TRUE(o.reader) << o.problem.reason;
    EXPECT_EQ(o.reader->Format(), "CAB");
    ASSERT_EQ(o.reader->Members().size(), 2u);
    EXPECT_EQ(o.reader->Members()[0].raw_name, "a.txt");
    EXPECT_EQ(o.reader->Members()[0].dos_date, kDate);
    std::vector<std::string> data = ReadAll(*o.reader);
    EXPECT_EQ(data[0], a_);
    EXPECT_EQ(data[1], b_);
    if (HaveTool("cabextract")) {
      EXPECT_EQ(RunIn(dir_, "cabextract -q -t " + name), 0);
    }
    uint64_t size = ReadFile(path).size();
    auto bad = OpenWith(&OpenCab, Flipped(path, size / 2, dir_));
    if (bad.reader) {
      bool failed = false;
      for (const std::string& d : ReadAll(*bad.reader)) failed = failed || d.substr(0, 1) == "!";
      EXPECT_TRUE(failed);
    }
    auto cut = OpenWith(&OpenCab, Truncated(path, size / 2, dir_));
    if (cut.reader) {
      bool failed = false;
      for (const std::string& d : ReadAll(*cut.reader)) failed = failed || d.substr(0, 1) == "!";
      EXPECT_TRUE(failed);
    }
  }
}

TEST(StreamMemberName, DropsTheLastExtension) {
  EXPECT_EQ(StreamMemberName("/up/GAME.TAR.GZ"), "GAME.TAR");
  EXPECT_EQ(StreamMemberName("/up/NOTES"), "NOTES");
  EXPECT_EQ(StreamMemberName("/up/.hidden"), ".hidden");
}

}  // namespace
}  // namespace tarnove::formats
