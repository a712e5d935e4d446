// SPDX-License-Identifier: GPL-2.0-or-later
#include "testing/sample_archives.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "formats/zoo/testing/zoo_writer.h"
#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

constexpr char kMember[] = "MEMBER.TXT";

std::string SourceFile(const std::string& relative) {
  return std::string(TARNOVE_SOURCE_DIR) + "/src/formats/" + relative;
}

// Runs a Debian tool in `dir`; a sample that cannot be made fails the test
// that asked for it.
std::string Tool(const std::string& dir, const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.cwd = dir;
  options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir, "TZ=UTC", "LC_ALL=C"};
  options.close_stdin = true;
  options.timeout_seconds = 60;
  ProcessResult result = RunProcess(argv, options);
  if (result.status != 0) {
    throw std::runtime_error(argv[0] + " failed (" + std::to_string(result.status) +
                             "): " + result.err);
  }
  return result.out;
}

// The member's bytes as another program than Tarnove reads them.
std::string MemberOf(const std::string& dir, const std::vector<std::string>& argv) {
  return Tool(dir, argv);
}

void CopyFile(const std::string& from, const std::string& to) { WriteFile(to, ReadFile(from)); }

}  // namespace

std::vector<std::string> SampleKinds() {
  return {"ARJ",   "ARC", "ZOO",       "7z",   "CAB", "tar", "gzip",
          "bzip2", "xz",  "Zstandard", "LZMA", "LHA", "RAR", "RAR 5"};
}

SampleArchive MakeSampleArchive(const std::string& kind, const std::string& dir,
                                const std::string& content) {
  SampleArchive sample;
  sample.kind = kind;
  sample.member = kMember;
  sample.member_content = content;
  // Made in a directory of its own, so the member file does not stay
  // beside the archive.
  const std::string work = dir + "/.sample-" + std::to_string(::getpid());
  MakeDirectories(work);
  WriteFile(work + "/" + kMember, content);
  auto tool = [&](const std::string& file, std::vector<std::string> argv) {
    Tool(work, argv);
    sample.file = file;
    CopyFile(work + "/" + file, dir + "/" + file);
  };
  if (kind == "ARJ") {
    tool("SAMPLE.ARJ", {"/usr/bin/arj", "a", "-m1", "-y", "SAMPLE.ARJ", kMember});
  } else if (kind == "ARC") {
    tool("SAMPLE.ARC", {"/usr/bin/arc", "a", "SAMPLE.ARC", kMember});
  } else if (kind == "7z") {
    tool("SAMPLE.7Z", {"/usr/bin/7zz", "a", "-bd", "SAMPLE.7Z", kMember});
  } else if (kind == "CAB") {
    tool("SAMPLE.CAB", {"/usr/bin/gcab", "-c", "-z", "SAMPLE.CAB", kMember});
  } else if (kind == "tar") {
    tool("SAMPLE.TAR", {"/usr/bin/tar", "cf", "SAMPLE.TAR", kMember});
  } else if (kind == "gzip") {
    tool("SAMPLE.TGZ", {"/usr/bin/tar", "czf", "SAMPLE.TGZ", kMember});
  } else if (kind == "bzip2" || kind == "xz" || kind == "Zstandard" || kind == "LZMA") {
    // A bare stream: its member is named after the archive's file.
    const std::string file = kind == "bzip2"  ? "SAMPLE.BZ2"
                             : kind == "xz"   ? "SAMPLE.XZ"
                             : kind == "LZMA" ? "SAMPLE.LZM"
                                              : "SAMPLE.ZST";
    const std::string program = kind == "bzip2"       ? "/usr/bin/bzip2"
                                : kind == "Zstandard" ? "/usr/bin/zstd"
                                                      : "/usr/bin/xz";
    std::vector<std::string> argv = {program, "-c", kind == "Zstandard" ? "-q" : "-6", kMember};
    if (kind == "LZMA") argv.insert(argv.begin() + 1, "--format=lzma");
    WriteFile(work + "/" + file, Tool(work, argv));
    sample.file = file;
    sample.member = "SAMPLE";
    CopyFile(work + "/" + file, dir + "/" + file);
  } else if (kind == "ZOO") {
    // No Debian tool writes ZOO: built as zoo 2.10 lays it out, stored.
    formats::testing_support::ZooEntry entry;
    entry.name = kMember;
    entry.plain.assign(content.begin(), content.end());
    entry.packed = entry.plain;
    std::vector<uint8_t> bytes = formats::testing_support::MakeZoo({entry});
    sample.file = "SAMPLE.ZOO";
    WriteFile(dir + "/" + sample.file, std::string(bytes.begin(), bytes.end()));
  } else if (kind == "LHA") {
    // No Debian tool writes LHA: LHA 2.13's own, -lh5-.
    sample.file = "SAMPLE.LZH";
    CopyFile(SourceFile("lha/testdata/lha213_lh5.lzh"), dir + "/" + sample.file);
    sample.member_content = MemberOf(dir, {"/usr/bin/lha", "pq", sample.file});
    sample.member = "gpl-2";  // as LHA 2.13 stored it
  } else if (kind == "RAR" || kind == "RAR 5") {
    // No Debian tool writes RAR: libarchive's own samples, RAR 2.9's
    // normal method and RAR 5's best.
    const bool rar5 = kind == "RAR 5";
    sample.file = rar5 ? "SAMPLE5.RAR" : "SAMPLE.RAR";
    CopyFile(SourceFile(rar5 ? "libarchive/testdata/rar5_compressed.rar"
                             : "libarchive/testdata/rar_compress_normal.rar"),
             dir + "/" + sample.file);
    // (ClamAV matches no whole-file hash of the sample's HTML member.)
    const std::string stored = rar5 ? "test.bin" : "testdir/test.txt";
    sample.member = rar5 ? "test.bin" : "test.txt";
    sample.member_content = MemberOf(dir, {"/usr/bin/unar", "-q", "-o", "-", sample.file, stored});
  } else {
    throw std::runtime_error("no sample of kind " + kind);
  }
  std::string bytes = ReadFile(dir + "/" + sample.file);
  sample.flip_offset = kind == "tar" ? 100 : bytes.size() / 2;
  // Half-way through RAR 2.9's sample lies a header field no tester but
  // Tarnove checks; 1000 is inside the first member's packed data.
  if (kind == "RAR") sample.flip_offset = 1000;
  RunProcess({"/bin/rm", "-rf", work}, {});
  return sample;
}

void WriteMemberSignature(const std::string& dir, const std::string& content) {
  MakeDirectories(dir);
  const std::string file = dir + "/member.bin";
  WriteFile(file, content);
  ProcessResult md5 = RunProcess({"/usr/bin/md5sum", file}, {});
  RunProcess({"/bin/rm", "-f", file}, {});
  if (md5.status != 0 || md5.out.size() < 32) throw std::runtime_error("md5sum failed");
  WriteFile(dir + "/member.hdb",
            md5.out.substr(0, 32) + ":" + std::to_string(content.size()) + ":Test.Member\n");
}

void WriteFlipped(const std::string& path, size_t offset, const std::string& copy) {
  std::string bytes = ReadFile(path);
  if (offset < bytes.size()) bytes[offset] = static_cast<char>(~bytes[offset]);
  WriteFile(copy, bytes);
}

}  // namespace tarnove::e2e
