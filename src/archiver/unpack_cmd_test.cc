// SPDX-License-Identifier: GPL-2.0-or-later
// UNPACK through the built tarnove-cmd, on an archive of every kind made by
// the Debian tool that writes it (or a public sample, where none does),
// each checked against the Debian tester of its kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/e2e.h"
#include "testing/sample_archives.h"

namespace tarnove {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kContent = [] {
  // Text that packs, with no run of the EICAR string or of itself.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of noise\n";
  return text;
}();

// The Debian tester of a kind, as the sysop runs it, and whether its exit
// status says anything (lha t exits 0 on anything).
std::vector<std::string> Tester(const std::string& kind, const std::string& file) {
  if (kind == "ARJ") return {"/usr/bin/arj", "t", "-y", file};
  if (kind == "ARC") return {"/usr/bin/nomarch", "-t", file};
  if (kind == "7z") return {"/usr/bin/7zz", "t", file};
  if (kind == "CAB") return {"/usr/bin/cabextract", "-t", file};
  if (kind == "tar") return {"/usr/bin/tar", "tf", file};
  if (kind == "gzip") return {"/usr/bin/gzip", "-t", file};
  if (kind == "bzip2") return {"/usr/bin/bzip2", "-t", file};
  if (kind == "xz") return {"/usr/bin/xz", "-t", file};
  if (kind == "Zstandard") return {"/usr/bin/zstd", "-q", "-t", file};
  if (kind == "LZMA") return {"/usr/bin/xz", "--format=lzma", "-t", file};
  return {"/usr/bin/lsar", "-t", file};  // ZOO, LHA, RAR
}

class UnpackCmdTest : public ::testing::Test {
 protected:
  UnpackCmdTest() { e2e::MakeDirectories(upload_); }

  e2e::ProcessResult Run(const std::string& line) {
    e2e::ProcessOptions options;
    options.cwd = upload_;
    options.env = {"PATH=/usr/bin:/bin", "TZ=UTC"};
    options.timeout_seconds = 60;
    return e2e::RunProcess({e2e::InterpreterBinary(), "/C", line}, options);
  }

  int RunTester(const std::vector<std::string>& argv) {
    e2e::ProcessOptions options;
    options.cwd = upload_;
    options.env = {"PATH=/usr/bin:/bin", "HOME=" + upload_};
    options.close_stdin = true;
    return e2e::RunProcess(argv, options).status;
  }

  e2e::TempDir root_;
  const std::string upload_ = root_ / "upload";
};

// The line of the listing that ends with the member's name.
std::string MemberLine(const std::string& listing, const std::string& member) {
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find("\r\n", start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    if (line.size() > member.size() &&
        line.compare(line.size() - member.size() - 1, std::string::npos, " " + member) == 0) {
      return line;
    }
    start = end + 2;
  }
  return "";
}

double Field(const std::string& line, size_t from, size_t to) {
  std::string text = line.substr(from - 1, to - from + 1);
  return text.find_first_of("0123456789") == std::string::npos ? 0 : std::stod(text);
}

TEST_F(UnpackCmdTest, TestsListsAndIdentifiesEveryKind) {
  for (const std::string& kind : e2e::SampleKinds()) {
    SCOPED_TRACE(kind);
    e2e::SampleArchive sample = e2e::MakeSampleArchive(kind, upload_, kContent);
    EXPECT_EQ(RunTester(Tester(kind, sample.file)), 0) << "the Debian tester refuses it";

    e2e::ProcessResult test = Run("UNPACK -t " + sample.file);
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    const std::string shown_kind = kind == "RAR 5" ? "RAR" : kind;
    EXPECT_THAT(test.out, HasSubstr("Searching " + shown_kind + ": " + sample.file + "\r\n"));
    EXPECT_THAT(test.out, HasSubstr("Testing: " + sample.member));
    EXPECT_THAT(test.out, Not(HasSubstr("Warning!")));

    // The member line as the date check reads it: both sizes above 0 and
    // the date where it looks.
    e2e::ProcessResult list = Run("UNPACK -v " + sample.file);
    EXPECT_EQ(list.status, 0) << list.out << list.err;
    std::string line = MemberLine(list.out, sample.member);
    ASSERT_GE(line.size(), 62u) << line;
    EXPECT_EQ(line.substr(32, 1), "-") << line;
    EXPECT_EQ(line.substr(35, 1), "-") << line;
    if (kind == "bzip2" || kind == "xz" || kind == "Zstandard" || kind == "LZMA") {
      // A bare stream keeps neither its size nor a date: the date check
      // passes over its line.
      EXPECT_EQ(Field(line, 31, 38), 0) << line;
    } else {
      EXPECT_GT(Field(line, 1, 8), 0) << line;
      EXPECT_GT(Field(line, 17, 23), 0) << line;
      EXPECT_GT(Field(line, 31, 38), 0) << line;
    }

    e2e::ProcessResult identify = Run("UNPACK -i " + sample.file);
    std::string name = sample.file;
    name.resize(12, ' ');
    EXPECT_EQ(identify.out, name + " " + shown_kind + "\r\nUNPACK: 1 file(s) identified\r\n");

    // A byte turned over fails it, here and with the Debian tester.
    const std::string flipped = "FLIPPED." + sample.file.substr(sample.file.find('.') + 1);
    e2e::WriteFlipped(upload_ + "/" + sample.file, sample.flip_offset, upload_ + "/" + flipped);
    e2e::ProcessResult damaged = Run("UNPACK -t " + flipped);
    EXPECT_NE(damaged.status, 0) << damaged.out;
    EXPECT_THAT(damaged.out, HasSubstr("UNPACK: Warning! ")) << damaged.out;
    if (kind != "LHA") {  // lha t passes whatever it cannot parse; lsar is asked instead
      EXPECT_NE(RunTester(Tester(kind, flipped)), 0) << "the Debian tester passes it";
    }
    e2e::RunProcess({"/bin/rm", "-f", upload_ + "/" + sample.file, upload_ + "/" + flipped}, {});
  }
}

// What cannot be read fails with the format's name in the reason.
TEST_F(UnpackCmdTest, WhatCannotBeReadFailsTheTestWithItsFormatNamed) {
  std::string ace(64, '\0');
  ace.replace(7, 7, "**ACE**");
  ace[4] = 0;
  e2e::WriteFile(upload_ + "/OLD.ACE", ace);
  const std::string testdata =
      std::string(TARNOVE_SOURCE_DIR) + "/src/formats/libarchive/testdata/";
  e2e::WriteFile(upload_ + "/PART1.RAR",
                 e2e::ReadFile(testdata + "rar_multivolume_single_file.part1.rar"));
  e2e::WriteFile(upload_ + "/SECRET.RAR", e2e::ReadFile(testdata + "rar_encryption_data.rar"));
  e2e::WriteFile(upload_ + "/README.TXT", kContent);
  struct Case {
    const char* file;
    const char* warning;
  } cases[] = {
      {"OLD.ACE", "UNPACK: Warning! OLD.ACE is an ACE archive, which cannot be read\r\n"},
      {"PART1.RAR", "UNPACK: Warning! PART1.RAR is a multi-volume RAR part, which cannot be read"},
      {"SECRET.RAR", "is encrypted (RAR)\r\n"},
      {"README.TXT", "UNPACK: Warning! README.TXT is not an archive\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    e2e::ProcessResult run = Run(std::string("UNPACK -t ") + c.file);
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr(c.warning));
  }
  e2e::ProcessResult identify = Run("UNPACK -i *.*");
  EXPECT_EQ(identify.out,
            "OLD.ACE      ACE\r\nPART1.RAR    RAR\r\nREADME.TXT   -\r\nSECRET.RAR   RAR\r\n"
            "UNPACK: 4 file(s) identified\r\n");
}

// A reader's reason is the same under either command, and names neither:
// the bound is the unpack's, whichever program runs it.
TEST_F(UnpackCmdTest, AReasonPastTheMemoryBoundIsTheSameUnderEitherCommand) {
  // A Zstandard frame that declares a 256 MB window and no content size.
  e2e::WriteFile(upload_ + "/BIG.ZST",
                 std::string("\x28\xB5\x2F\xFD\x00\x90", 6) + std::string(100, 'x'));
  e2e::ProcessResult test = Run("UNPACK -t BIG.ZST");
  EXPECT_NE(test.status, 0);
  EXPECT_THAT(test.out, HasSubstr("UNPACK: Warning! BIG.ZST needs more memory than the unpack "
                                  "allows (Zstandard)\r\n"));
  e2e::MakeZip(upload_ + "/UP.ZIP",
               {{.name = "BIG.ZST", .content = e2e::ReadFile(upload_ + "/BIG.ZST")}});
  e2e::MakeDirectories(upload_ + "/OUT");
  e2e::ProcessResult unpack = Run("PKUNZIP -o UP.ZIP OUT");
  EXPECT_NE(unpack.status, 0);
  EXPECT_THAT(unpack.out,
              HasSubstr("PKUNZIP: Warning! BIG.ZST needs more memory than the unpack allows\r\n"));
}

// A ZIP is read by PKUNZIP's own code, and reported in its lines.
TEST_F(UnpackCmdTest, AZipUnderAnyNameIsReadAsPkunzipReadsIt) {
  e2e::MakeZip(upload_ + "/SETUP.EXE", {{.name = "readme.txt", .content = kContent}});
  e2e::ProcessResult test = Run("UNPACK -t SETUP.EXE");
  EXPECT_EQ(test.status, 0) << test.out;
  EXPECT_THAT(test.out, HasSubstr("Searching ZIP: SETUP.EXE\r\nTesting: readme.txt   OK\r\n"));
  EXPECT_THAT(Run("UNPACK -v SETUP.EXE").out, HasSubstr("  Deflat"));

  // After a stub of any kind, as PKUNZIP reads it (zip -A sets the
  // offsets past the stub).
  e2e::WriteFile(upload_ + "/GAME.BIN",
                 std::string(3000, '\x90') + e2e::ReadFile(upload_ + "/SETUP.EXE"));
  e2e::ProcessOptions options;
  options.cwd = upload_;
  ASSERT_EQ(e2e::RunProcess({"/usr/bin/zip", "-q", "-A", "GAME.BIN"}, options).status, 0);
  EXPECT_EQ(Run("PKUNZIP -t GAME.BIN").status, 0);
  EXPECT_EQ(Run("UNPACK -t GAME.BIN").status, 0);
  EXPECT_EQ(Run("UNPACK -i GAME.BIN").out, "GAME.BIN     ZIP\r\nUNPACK: 1 file(s) identified\r\n");
}

// A stream whose size the archive does not declare is still bounded by
// the unpack limit.
TEST_F(UnpackCmdTest, TheUnpackLimitBoundsAStreamOfUndeclaredSize) {
  e2e::SampleArchive sample = e2e::MakeSampleArchive("xz", upload_, kContent);
  e2e::ProcessOptions options;
  options.cwd = upload_;
  options.env = {"PATH=/usr/bin:/bin", "TARNOVE_UNPACK_LIMIT=1000"};
  e2e::ProcessResult run =
      e2e::RunProcess({e2e::InterpreterBinary(), "/C", "UNPACK -t " + sample.file}, options);
  EXPECT_THAT(run.out, HasSubstr("UNPACK: Warning! SAMPLE yields more than the unpack limit of "
                                 "1000 bytes\r\n"));
}

// A 7z whose PPMd model is declared at 3.75 GB: libarchive allocates what
// it is told, so the command's memory bound must stop it, and the archive
// fails instead of the host running out of memory.
TEST_F(UnpackCmdTest, AModelPastTheMemoryBoundFailsTheArchive) {
  e2e::WriteFile(upload_ + "/small.txt", kContent);
  e2e::ProcessOptions options;
  options.cwd = upload_;
  ASSERT_EQ(e2e::RunProcess(
                {"/usr/bin/7zz", "a", "-bd", "-m0=PPMd:mem=8m", "-mhc=off", "PPMD.7Z", "small.txt"},
                options)
                .status,
            0);
  std::string archive = e2e::ReadFile(upload_ + "/PPMD.7Z");
  // The coder: flags 0x23 (an ID of 3 bytes, with properties), PPMd's ID,
  // 5 bytes of properties: the order, then the model's size.
  const std::string coder("\x23\x03\x04\x01\x05", 5);
  size_t at = archive.find(coder);
  ASSERT_NE(at, std::string::npos);
  archive.replace(at + coder.size() + 1, 4, std::string("\x00\x00\x00\xF0", 4));
  // The header's CRC, then the start header's.
  const uint64_t next_offset = 32 + *reinterpret_cast<const uint64_t*>(archive.data() + 12);
  const uint64_t next_size = *reinterpret_cast<const uint64_t*>(archive.data() + 20);
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(archive.data() + next_offset),
                       static_cast<uInt>(next_size));
  archive.replace(28, 4, std::string(reinterpret_cast<const char*>(&crc), 4));
  crc = crc32(0, reinterpret_cast<const Bytef*>(archive.data() + 12), 20);
  archive.replace(8, 4, std::string(reinterpret_cast<const char*>(&crc), 4));
  e2e::WriteFile(upload_ + "/PPMD.7Z", archive);

  e2e::ProcessResult run = Run("UNPACK -t PPMD.7Z");
  EXPECT_NE(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("UNPACK: Warning! small.txt needs more memory than"));
}

}  // namespace
}  // namespace tarnove
