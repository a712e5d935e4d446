// SPDX-License-Identifier: GPL-2.0-or-later
// RAR through the table's reader: the header walk picks the library.
#include <gtest/gtest.h>
#include <zlib.h>

#include "formats/identify.h"
#include "formats/testing/reader_test_util.h"
#include "formats/unarr/unarr_reader.h"

namespace tarnove::formats {
namespace {

using testing_support::Fixture;
using testing_support::Flipped;
using testing_support::HaveTool;
using testing_support::OpenWith;
using testing_support::ReadAll;
using testing_support::ReadFile;
using testing_support::RunIn;
using testing_support::ScratchDir;
using testing_support::Truncated;
using testing_support::WriteFile;

std::string Sample(const std::string& name) { return Fixture("libarchive/testdata/" + name); }

std::unique_ptr<Reader> OpenRarKind(int fd, uint64_t size, Problem* problem) {
  for (const ArchiveKind& k : ArchiveKinds()) {
    if (std::string(k.name) == "RAR") return k.open(fd, size, problem);
  }
  return nullptr;
}

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// A RAR 1.5-4 block: its CRC is the low half of the CRC-32 of what
// follows the CRC field.
std::string Block(uint8_t type, uint16_t flags, const std::string& rest) {
  std::string body;
  body.push_back(static_cast<char>(type));
  Put16(&body, flags);
  Put16(&body, static_cast<uint32_t>(7 + rest.size()));
  body += rest;
  std::string out;
  Put16(&out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()) & 0xFFFF);
  return out + body;
}
// One member packed with `method` (0x30 stored) by packing version `version`.
std::string HandBuiltRar(uint8_t version, uint8_t method, const std::string& data,
                         const std::string& packed) {
  std::string out("Rar!\x1a\x07\x00", 7);
  out += Block(0x73, 0, std::string(6, '\0'));
  std::string file;
  Put32(&file, static_cast<uint32_t>(packed.size()));
  Put32(&file, static_cast<uint32_t>(data.size()));
  file.push_back(0);  // MS-DOS
  Put32(&file, crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  Put32(&file, (14u << 25) | (8u << 21) | (30u << 16) | (11u << 11) | (4u << 5));
  file.push_back(static_cast<char>(version));
  file.push_back(static_cast<char>(method));
  Put16(&file, 8);
  Put32(&file, 0x20);
  file += "OLD.TXTX";
  out += Block(0x74, 0x8000, file) + packed;
  out += Block(0x7B, 0x4000, "");
  return out;
}

TEST(Rar, ReadsRar29AndRar5) {
  struct Case {
    const char* file;
    size_t members;
  };
  // RAR 2.9's are read by libunarr, which passes over directories.
  for (const Case& c : {Case{"rar.rar", 3}, Case{"rar_compress_normal.rar", 4},
                        Case{"rar5_stored.rar", 1}, Case{"rar5_compressed.rar", 1},
                        Case{"rar5_multiple_files_solid.rar", 4}, Case{"rar_sfx.exe", 3}}) {
    SCOPED_TRACE(c.file);
    auto o = OpenWith(&OpenRarKind, Sample(c.file));
    ASSERT_TRUE(o.reader) << o.problem.reason;
    EXPECT_EQ(o.reader->Format(), "RAR");
    EXPECT_EQ(o.reader->Members().size(), c.members);
    std::vector<std::string> data = ReadAll(*o.reader);
    for (size_t i = 0; i < data.size(); ++i) {
      const Member& m = o.reader->Members()[i];
      EXPECT_NE(data[i].substr(0, 1), "!") << m.raw_name << data[i];
      if (!m.directory) {
        EXPECT_EQ(data[i].size(), m.size) << m.raw_name;
      }
      if (!m.directory && !m.link) {
        EXPECT_EQ(m.crc, crc32(0, reinterpret_cast<const Bytef*>(data[i].data()), data[i].size()))
            << m.raw_name;
      }
    }
    if (HaveTool("lsar")) {
      EXPECT_EQ(RunIn(".", "lsar -t '" + Sample(c.file) + "'"), 0);
    }
  }
}

TEST(Rar, DamageFails) {
  ScratchDir scratch("rar");
  const std::string& dir = scratch.path();
  std::string path = Sample("rar_compress_normal.rar");
  uint64_t size = ReadFile(path).size();
  for (uint64_t offset : {size / 3, size / 2, size - 100}) {
    SCOPED_TRACE(offset);
    auto o = OpenWith(&OpenRarKind, Flipped(path, offset, dir));
    if (!o.reader) continue;  // a header's CRC failed
    bool failed = false;
    for (const std::string& d : ReadAll(*o.reader)) failed = failed || d.substr(0, 1) == "!";
    EXPECT_TRUE(failed);
  }
  for (uint64_t cut : {uint64_t{30}, size / 2, size - 3}) {
    SCOPED_TRACE(cut);
    auto o = OpenWith(&OpenRarKind, Truncated(path, cut, dir));
    EXPECT_FALSE(o.reader);
    EXPECT_EQ(o.problem.reason, "is truncated");
  }
}

TEST(Rar, FailsClosed) {
  struct Case {
    const char* file;
    const char* reason;  // of the archive, or of its first member when it opens
  };
  for (const Case& c :
       {Case{"rar_encryption_header.rar", "is encrypted"},
        Case{"rar_multivolume_single_file.part1.rar",
             "is a multi-volume RAR part, which cannot be read"},
        Case{"rar5_multiarchive.part01.rar", "is a multi-volume RAR part, which cannot be read"}}) {
    SCOPED_TRACE(c.file);
    auto o = OpenWith(&OpenRarKind, Sample(c.file));
    EXPECT_FALSE(o.reader);
    EXPECT_EQ(o.problem.reason, c.reason);
  }
  auto data = OpenWith(&OpenRarKind, Sample("rar_encryption_data.rar"));
  ASSERT_TRUE(data.reader) << data.problem.reason;
  EXPECT_EQ(ReadAll(*data.reader)[0], "!is encrypted");
}

TEST(Rar, OldVersionsAndDeclaredMemory) {
  ScratchDir scratch("rar");
  const std::string& dir = scratch.path();
  const std::string text = "an upload of 1993\r\n";
  // Stored members read whatever version packed them.
  WriteFile(dir + "/stored15.rar", HandBuiltRar(15, 0x30, text, text));
  auto stored = OpenWith(&OpenRarKind, dir + "/stored15.rar");
  ASSERT_TRUE(stored.reader) << stored.problem.reason;
  EXPECT_EQ(stored.reader->Members()[0].raw_name, "OLD.TXTX");
  EXPECT_EQ(stored.reader->Members()[0].method, "Stored");
  EXPECT_EQ(stored.reader->Members()[0].dos_date, (14 << 9) | (8 << 5) | 30);
  EXPECT_EQ(ReadAll(*stored.reader)[0], text);
  if (HaveTool("lsar")) {
    EXPECT_EQ(RunIn(dir, "lsar -t stored15.rar"), 0);
  }

  // RAR 1.5's methods: no library here reads them.
  WriteFile(dir + "/packed15.rar", HandBuiltRar(15, 0x33, text, "\x12\x34\x56"));
  auto packed = OpenWith(&OpenRarKind, dir + "/packed15.rar");
  EXPECT_FALSE(packed.reader);
  EXPECT_EQ(packed.problem.reason, "is a RAR 1.5 archive, which cannot be read");

  // A RAR 2.9 member whose first block is PPMd with a 256 MB model.
  WriteFile(dir + "/ppmd.rar", HandBuiltRar(29, 0x33, text, std::string("\xA0\xFF\x00\x00", 4)));
  auto ppmd = OpenWith(&OpenRarKind, dir + "/ppmd.rar");
  EXPECT_FALSE(ppmd.reader);
  EXPECT_EQ(ppmd.problem.reason, "needs more memory than the unpack allows");

  // A stored member's bytes turned over (libarchive passed them).
  std::string turned = HandBuiltRar(29, 0x30, text, text);
  turned[turned.find(text) + 3] ^= 0x20;
  WriteFile(dir + "/turned.rar", turned);
  auto stored29 = OpenWith(&OpenRarKind, dir + "/turned.rar");
  ASSERT_TRUE(stored29.reader) << stored29.problem.reason;
  EXPECT_EQ(ReadAll(*stored29.reader)[0], "!fails CRC check");

  // A damaged file header.
  std::string bad = HandBuiltRar(29, 0x30, text, text);
  bad[30] ^= 1;
  WriteFile(dir + "/bad.rar", bad);
  auto damaged = OpenWith(&OpenRarKind, dir + "/bad.rar");
  EXPECT_FALSE(damaged.reader);
  EXPECT_EQ(damaged.problem.reason, "has damaged data");
}

// RAR 2.x keeps the archive's comment in the main header and a member's
// in its file header; each header's CRC then covers its fixed fields (and
// the member's name) only. Both read, as lsar and unrar read them.
TEST(Rar, CommentsInsideHeadersOfRar2) {
  const std::string text = "an upload of 1995\r\n";
  // A block whose CRC covers its first `covered` bytes after the CRC.
  auto partly_covered = [](uint8_t type, uint16_t flags, const std::string& rest, size_t covered) {
    std::string body;
    body.push_back(static_cast<char>(type));
    Put16(&body, flags);
    Put16(&body, static_cast<uint32_t>(7 + rest.size()));
    body += rest;
    std::string out;
    Put16(&out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), covered) & 0xFFFF);
    return out + body;
  };
  const std::string comment("\x00\x00\x75\x00\x00\x0d\x00Visit XX BBS", 19);
  std::string rar("Rar!\x1a\x07\x00", 7);
  rar += partly_covered(0x73, 0x0002, std::string(6, '\0') + comment, 11);
  std::string file;
  Put32(&file, static_cast<uint32_t>(text.size()));
  Put32(&file, static_cast<uint32_t>(text.size()));
  file.push_back(0);
  Put32(&file, crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  Put32(&file, (15u << 25) | (8u << 21) | (30u << 16));
  file.push_back(20);
  file.push_back(0x30);
  Put16(&file, 7);
  Put32(&file, 0x20);
  file += "NEW.TXT";
  rar += partly_covered(0x74, 0x8008, file + comment, 30 + 7) + text;
  rar += Block(0x7B, 0x4000, "");

  ScratchDir scratch("rar");
  const std::string& dir = scratch.path();
  WriteFile(dir + "/comment.rar", rar);
  auto o = OpenWith(&OpenRarKind, dir + "/comment.rar");
  ASSERT_TRUE(o.reader) << o.problem.reason;
  ASSERT_EQ(o.reader->Members().size(), 1u);
  EXPECT_EQ(o.reader->Members()[0].raw_name, "NEW.TXT");
  EXPECT_EQ(ReadAll(*o.reader)[0], text);
  if (HaveTool("lsar")) {
    EXPECT_EQ(RunIn(dir, "lsar -t comment.rar"), 0);
  }
  // A header whose CRC fits neither reading is still damaged.
  rar[60] ^= 1;
  WriteFile(dir + "/bad.rar", rar);
  EXPECT_FALSE(OpenWith(&OpenRarKind, dir + "/bad.rar").reader);
}

}  // namespace
}  // namespace tarnove::formats
