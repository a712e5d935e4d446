// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/identify.h"

#include <gtest/gtest.h>

#include "formats/libarchive/libarchive_reader.h"
#include "formats/testing/reader_test_util.h"

namespace tarnove::formats {
namespace {

using testing_support::Fixture;
using testing_support::HaveTool;
using testing_support::ReadFile;
using testing_support::RunIn;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs the table lookup on bytes in memory as IdentifyArchiveFile does on a file: the head is cut
// to kHeadBytes while the size passed is that of the whole data. The result is a name from the
// static kind table or the literal "none", so it stays valid after `data` is gone.
const char* KindOf(const std::string& data) {
  std::span<const uint8_t> head(reinterpret_cast<const uint8_t*>(data.data()),
                                std::min(data.size(), kHeadBytes));
  const ArchiveKind* kind = IdentifyArchive(head, data.size());
  return kind ? kind->name : "none";
}

// The length is given because the samples hold NUL bytes, at which a plain conversion from a C
// string would stop. It must match the literal's count: seven bytes and "**ACE**" make 14.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

TEST(Identify, EveryKindByContent) {
  ScratchDir scratch("identify");
  const std::string& dir = scratch.path();
  WriteFile(dir + "/a.txt", testing_support::SampleData(20000, 3));
  struct Made {
    const char* tool;
    const char* command;
    const char* file;
    const char* kind;
  };
  // The two gzip rows differ in the header, as -n leaves out the stored name and time. A .tgz
  // counts as gzip, since the outermost layer decides. The last three rows cover an LZMA stream of
  // some data, one of no data, and one with two bytes of 0x1A (octal 032) after its end, which
  // must not hide it.
  const Made kMade[] = {
      {"zip", "zip -q x.zip a.txt", "x.zip", "ZIP"},
      {"7zz", "7zz a x.7z a.txt", "x.7z", "7z"},
      {"gcab", "gcab -cz x.cab a.txt", "x.cab", "CAB"},
      {"tar", "tar -cf x.tar a.txt", "x.tar", "tar"},
      {"gzip", "gzip -c a.txt > x.gz", "x.gz", "gzip"},
      {"gzip", "gzip -n -c a.txt > y.gz", "y.gz", "gzip"},
      {"bzip2", "bzip2 -c a.txt > x.bz2", "x.bz2", "bzip2"},
      {"xz", "xz -c a.txt > x.xz", "x.xz", "xz"},
      {"zstd", "zstd -q -c a.txt > x.zst", "x.zst", "Zstandard"},
      {"tar", "tar -czf x.tgz a.txt", "x.tgz", "gzip"},
      {"xz", "xz --format=lzma -c a.txt > x.lzma", "x.lzma", "LZMA"},
      {"xz", "xz --format=lzma -c < /dev/null > e.lzma", "e.lzma", "LZMA"},
      {"xz", "xz --format=lzma -9e -c a.txt > x.lzma && printf '\\032\\032' >> x.lzma", "x.lzma",
       "LZMA"},
  };
  for (const Made& m : kMade) {
    SCOPED_TRACE(m.command);
    // A tool that is not installed skips its row instead of failing the test; the stored samples
    // below need no tool.
    if (!HaveTool(m.tool)) continue;
    ASSERT_EQ(RunIn(dir, m.command), 0);
    // The name says nothing: every file is called DATA.BIN here.
    RunIn(dir, std::string("mv ") + m.file + " DATA.BIN");
    EXPECT_STREQ(KindOf(ReadFile(dir + "/DATA.BIN")), m.kind);
  }
  struct Sample {
    const char* file;
    const char* kind;
  };
  for (const Sample& s :
       {Sample{"lha/testdata/lha213_lh5.lzh", "LHA"}, Sample{"lha/testdata/lha213_sfx.exe", "LHA"},
        Sample{"lha/testdata/lharc113_lh0.lzh", "LHA"},
        Sample{"lha/testdata/explzh_723_h2_lh7.lzh", "LHA"},
        Sample{"lha/testdata/lha_os2_208_h3_lh5.lzh", "LHA"},
        Sample{"lha/testdata/pmarc2_pm2.pma", "LHA"}, Sample{"libarchive/testdata/rar.rar", "RAR"},
        Sample{"libarchive/testdata/rar5_stored.rar", "RAR"},
        Sample{"libarchive/testdata/rar_sfx.exe", "RAR"}}) {
    SCOPED_TRACE(s.file);
    EXPECT_STREQ(KindOf(ReadFile(Fixture(s.file))), s.kind);
  }
}

TEST(Identify, KnownButUnreadableKindsFailWithTheirName) {
  struct Case {
    std::string data;
    const char* kind;
    const char* reason;
  };
  // The magic lies at offset 7, not at the start. In the "MZ" row below the block begins at 2 +
  // 3000 = 3002, so the magic is at 3009 and has to be searched for.
  std::string ace = Bytes("\x00\x00\x1f\x00\x00\x00\x00**ACE**", 14) + std::string(40, '\0');
  const Case kCases[] = {
      {"RE~^" + Bytes("\x07\x00\x00", 3) + std::string(40, 'x'), "RAR 1.4",
       "is a RAR 1.4 archive, which cannot be read"},
      {ace, "ACE", "is an ACE archive, which cannot be read"},
      {"MZ" + std::string(3000, '\0') + ace, "ACE", "is an ACE archive, which cannot be read"},
      {"HA" + Bytes("\x01\x00\x22\x10\x00\x00\x00", 7) + std::string(40, '\0'), "HA",
       "is an HA archive, which cannot be read"},
      {"HLSQZ1" + std::string(40, '\0'), "SQZ", "is an SQZ archive, which cannot be read"},
      {"\x1aHP%" + std::string(40, '\0'), "HYP", "is a HYP archive, which cannot be read"},
      {"UC2\x1a" + std::string(40, '\0'), "UC2", "is a UC2 archive, which cannot be read"},
      {"SIT!" + Bytes("\0\0\0\0\0\0rLau", 10) + std::string(40, '\0'), "StuffIt",
       "is a StuffIt archive, which cannot be read"},
      {Bytes("\x1f\x9d\x90", 3) + std::string(40, 'x'), "compress",
       "is a compress (.Z) stream, which cannot be read"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    // The lookup is called directly, not through KindOf, because the checks need the table row
    // itself and not just its name.
    std::span<const uint8_t> head(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());
    const ArchiveKind* kind = IdentifyArchive(head, c.data.size());
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind->name, c.kind);
    // A null `open` paired with a reason is what marks a kind as known but unreadable, so both
    // halves are checked.
    EXPECT_EQ(kind->open, nullptr);
    EXPECT_STREQ(kind->unreadable, c.reason);
  }
}

TEST(Identify, LookalikeDataFilesAreNoArchives) {
  // An old-style header without the ustar magic, so the checksum alone can tell it. The bytes add
  // up to 1688 with the checksum field counted as spaces (553 name, 350 mode, 529 size, 256
  // spaces), while the field says octal 12345, which is 5349.
  std::string tar_block(512, '\0');
  tar_block.replace(0, 5, "notes");
  tar_block.replace(100, 7, "0000644");
  tar_block.replace(124, 11, "00000000010");
  tar_block.replace(148, 7, "0012345");  // a checksum that does not add up
  // Each row has a magic, or part of one, and breaks what should follow it. In the RAR 5 row the
  // last byte, 0xFF, has its continuation bit set, so the variable-length header size never ends
  // within the 13 bytes. The xz literal is split after \xfd because the 7 would otherwise be read
  // as part of the hex escape.
  const std::pair<const char*, std::string> kCases[] = {
      {"text starting BZh", "BZh is how the letters go in this text file\r\n"},
      {"1F 8B with a bad method", Bytes("\x1f\x8b\x07\x00", 4) + std::string(40, 'x')},
      {"1F 8B with reserved flags", Bytes("\x1f\x8b\x08\xe0", 4) + std::string(40, 'x')},
      {"tar with a failing checksum", tar_block + std::string(1024, '\0')},
      {"PK text", "PK\x03\x04 is not enough " + std::string(40, 'x')},
      {"7z signature, bad CRC", Bytes("7z\xbc\xaf\x27\x1c\x00\x04", 8) + std::string(40, 'x')},
      {"Rar! with a bad header", Bytes("Rar!\x1a\x07\x00\x00\x00\x73", 10) + std::string(30, 'x')},
      {"xz magic, bad flags CRC", Bytes("\xfd"
                                        "7zXZ\x00\x00\x01\x00\x00\x00\x00",
                                        12) +
                                      std::string(40, 'x')},
      {"MSCF text", "MSCF is a cabinet's magic" + std::string(40, ' ')},
      {"an EXE with no archive", "MZ" + std::string(5000, '\x90')},
      {"an EXE that names a cabinet's magic",
       "MZ" + std::string(3000, '\x90') + "MSCF" + std::string(60, '\0')},
      {"HA text", "HAllo, this is no archive at all" + std::string(20, ' ')},
      {"-lh5- in text",
       "xx-lh5- appears in this document, which is not LHA" + std::string(20, ' ')},
      {"RAR 5 marker, header size cut off", Bytes("Rar!\x1a\x07\x01\x00\0\0\0\0\xff", 13)},
      {"empty", ""},
  };
  for (const auto& [what, data] : kCases) {
    SCOPED_TRACE(what);
    EXPECT_STREQ(KindOf(data), "none");
  }
}

// LZMA alone has no magic: a data file may begin as a plausible header
// does. Unless what follows it decodes, it is no stream and is scanned as
// the file it is, never failed as a damaged archive.
TEST(Identify, LzmaLookalikesAreNoArchives) {
  // The 13 bytes of an LZMA header: properties 0x5D, a little-endian dictionary size of 0x00800000
  // (8 MiB), and a size of all ones, which means unknown.
  const std::string header = Bytes("\x5d\x00\x00\x80\x00", 5) + std::string(8, '\xff');
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of a text file\r\n";
  std::string random;
  // A fixed seed gives the same bytes on every run. Bits 16 to 23 are taken because the low bits
  // of such a generator repeat after short periods.
  uint32_t x = 7;
  for (int i = 0; i < 8000; ++i) {
    x = x * 1103515245u + 12345u;
    random += static_cast<char>(x >> 16);
  }
  std::string sized = header;
  sized.replace(5, 8, std::string(8, '\0'));  // a size of 0: the stream ends at once
  // An LZMA stream's first byte after the header is 0, so the rows that add one get past that
  // check and must be turned down for what follows; the "x" row fails it. The oversized row has 2
  // in the sixth size byte, which is 2 * 2^40 = 2^41. The dictionary row's 88 13 is 0x1388, or
  // 5000.
  const std::pair<const char*, std::string> kCases[] = {
      {"header, then text", header + std::string(1, '\0') + text},
      {"header, then random bytes", header + std::string(1, '\0') + random},
      {"a size of 0, then text", sized + std::string(5, '\0') + text},
      {"header, then too little to decode", header + std::string(20, '\0')},
      {"a size past 2^40", Bytes("\x5d\x00\x00\x80\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00", 14) +
                               std::string(5000, '\0')},
      {"a dictionary of 5000 bytes",
       Bytes("\x5d\x88\x13\x00\x00", 5) + std::string(8, '\xff') + std::string(5000, '\0')},
      {"no 0 after the header", header + "x" + std::string(5000, '\0')},
      {"a TrueType font's start",
       Bytes("\x00\x01\x00\x00\x00\x0f\x00\x80\x00\x03\x00\x70", 12) + random},
  };
  for (const auto& [what, data] : kCases) {
    SCOPED_TRACE(what);
    EXPECT_STREQ(KindOf(data), "none");
  }
}

// A tar header keeps no CRC of its data, so a damaged header is all a
// tester can see of damage: with the ustar magic it is still a tar, and
// its reader fails it, where the file would otherwise pass as no archive.
TEST(Identify, AUstarHeaderFailingItsChecksumIsStillATar) {
  // POSIX's and GNU's forms of magic and version, eight bytes each. The first is split because \0
  // followed by 00 would be read as a single octal escape.
  for (const char* magic : {"ustar\0"
                            "00",
                            "ustar  \0"}) {
    std::string block(512, '\0');
    block.replace(0, 5, "notes");
    // 0xCF is '0' (0x30) with every bit inverted, and so no octal digit. The literal is split to
    // keep the digits after it out of the hex escape.
    block.replace(100, 7,
                  "00\xcf"
                  "0644");  // a byte turned over
    block.replace(148, 7, "0012345");
    block.replace(257, 8, std::string(magic, 8));
    EXPECT_STREQ(KindOf(block + std::string(1024, '\0')), "tar");
  }
}

// OS-9's LHA 2.11c leaves a byte after a level-2 header's last extended
// header; lhasa and lsar read such archives, so they are LHA.
TEST(Identify, ALevel2LhaHeaderWithAByteOfPaddingIsLha) {
  for (int padding : {0, 1}) {
    SCOPED_TRACE(padding);
    // 24 fixed bytes, 8 for the name's extended header (2 of size, 1 of type, 5 of "A.TXT"), and 2
    // for the zero size that ends the chain: 34, or 35 with the padding.
    const size_t total = 24 + 8 + 2 + padding;
    std::string h;
    h += static_cast<char>(total);
    h += '\0';
    h += "-lh0-";
    // Packed and original size are both 5, for "hello". The 0x02 lands at offset 20, where the
    // header level is read.
    h += Bytes("\x05\0\0\0\x05\0\0\0\0\0\0\0\x20\x02\0\0\x39", 17);
    h += Bytes("\x08\0\x01", 3) + "A.TXT";
    h += Bytes("\0\0", 2) + std::string(padding, '\0');
    // The header's first two bytes state its length, and the data is looked for right after it, so
    // a miscount here would test a different header.
    ASSERT_EQ(h.size(), total);
    // The zero byte after the data marks the end of the archive.
    EXPECT_STREQ(KindOf(h + "hello" + std::string(1, '\0')), "LHA");
  }
}

// The first part of a split 7z (name.7z.001) starts as a whole archive
// does, but its header lies in a later part: a 7z all the same, which
// fails closed, never a file that passes as no archive.
TEST(Identify, TheFirstPartOfASplit7zIsA7zThatCannotBeRead) {
  ScratchDir scratch("identify");
  const std::string& dir = scratch.path();
  // The text has to pack to more than the 2 KiB volume size used below; otherwise the first part
  // would hold the whole archive and open.
  WriteFile(dir + "/a.txt", testing_support::SampleData(20000, 5));
  ASSERT_EQ(RunIn(dir,
                  "7zz a -bd whole.7z a.txt >/dev/null && 7zz a -bd -v2k split.7z a.txt "
                  ">/dev/null"),
            0);
  const std::string part = ReadFile(dir + "/split.7z.001");
  EXPECT_STREQ(KindOf(part), "7z");
  // Identification accepts the part, so the refusal has to come from the reader, with a reason
  // that names both possible causes.
  auto o = testing_support::OpenWith(&Open7z, dir + "/split.7z.001");
  EXPECT_FALSE(o.reader);
  EXPECT_EQ(o.problem.reason,
            "is truncated, or is one part of a split 7z archive, which cannot be read");
  std::string whole = ReadFile(dir + "/whole.7z");
  // A 7z keeps its main header at the end, so losing the last 10 bytes damages that and leaves the
  // signature and start header whole.
  EXPECT_STREQ(KindOf(whole.substr(0, whole.size() - 10)), "7z");
}

}  // namespace
}  // namespace tarnove::formats
