// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/testing/nested_kinds.h"

#include <filesystem>
#include <stdexcept>

#include "archiver/decode/testing/format_encoders.h"
#include "archiver/testing/archive_fixture.h"
#include "formats/common/crc16.h"
#include "formats/zoo/testing/zoo_writer.h"
#include "testing/e2e.h"

namespace tarnove::testing_support {
namespace {

// Makes one-member archives by kind and returns their bytes. A row of KindSamples goes to
// ArchiveOfKind, which builds ZIP, LHA and ZOO in process and for the other kinds writes the
// member to disk and has Run start a command-line tool on it. Both routes leave the archive under
// the sample's file name in a directory of its own, where it is read back and refused if empty.
// The RAR sample stands apart and is read from the source tree.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Runs a tool in `dir`; test-only command lines, no shell.
void Run(const std::string& dir, const std::vector<std::string>& argv) {
  // Running inside `dir` lets the callers pass bare file names, which is also how the names get
  // stored. TZ keeps stored local times the same on any machine, and HOME keeps a user's own tool
  // settings out.
  e2e::ProcessResult result =
      e2e::RunProcess(argv, {.cwd = dir, .env = {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + dir}});
  if (result.status != 0) {
    throw std::runtime_error(argv[0] + " failed (" + std::to_string(result.status) +
                             "): " + result.out + result.err);
  }
}

// An LHA archive of one -lh5- member with a level 0 header, packed by the
// test's own LZH packer: Debian's lha (Lhasa) only reads.
std::string LhaArchive(const std::string& name, const std::string& content) {
  std::vector<uint8_t> plain = Bytes(content);
  std::vector<uint8_t> packed = decode::testing_support::Lzh(plain, 8192, 14, 4);
  std::string header = "-lh5-";
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) header += static_cast<char>(v >> (8 * i));
  };
  put32(static_cast<uint32_t>(packed.size()));
  put32(static_cast<uint32_t>(plain.size()));
  // The date sits in the high half, so writing low byte first puts the time before it: 0x52CF6000
  // becomes 00 60 CF 52.
  put32((((2021 - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11));  // time, then date
  header += '\x20';                                                // attributes
  header += '\0';                                                  // level 0
  // The header's length must fit in one byte too. It is 22 bytes plus the name, so a name may have
  // at most 233 bytes.
  header += static_cast<char>(name.size());
  header += name;
  // Taken over the unpacked bytes, so a reader can check it only after decoding.
  uint16_t crc = formats::Crc16(0, plain);
  header += static_cast<char>(crc & 0xFF);
  header += static_cast<char>(crc >> 8);
  uint8_t sum = 0;
  // The sum modulo 256 of all header bytes after the two leading ones, so every field must be in
  // place before this loop.
  for (char c : header) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  std::string archive;
  archive += static_cast<char>(header.size());
  archive += static_cast<char>(sum);
  archive += header;
  archive.append(packed.begin(), packed.end());
  archive += '\0';  // the end of the archive
  return archive;
}

}  // namespace

const std::vector<KindSample>& KindSamples() {
  // Each kind name must match a branch of ArchiveOfKind, which throws for one it does not know.
  // Zstandard, xz, bzip2 and LZMA compress a bare stream, so their member is called INNER, after
  // the archive without its extension.
  static const std::vector<KindSample> samples = {
      {"ZIP", "INNER.DAT", "A.COM"},       {"ARJ", "INNER.ARJ", "A.COM"},
      {"LHA", "INNER.LZH", "a.com"},       {"ARC", "INNER.ARC", "A.COM"},
      {"ZOO", "INNER.ZOO", "A.COM"},       {"7z", "INNER.7Z", "A.COM"},
      {"CAB", "INNER.CAB", "A.COM"},       {"gzip", "INNER.TGZ", "A.COM"},
      {"Zstandard", "INNER.ZST", "INNER"}, {"xz", "INNER.LZMA", "INNER"},
      {"bzip2", "INNER.BZ2", "INNER"},     {"LZMA", "INNER.DAT", "INNER"},
  };
  return samples;
}

std::string ArchiveOfKind(const KindSample& sample, const std::string& content,
                          const std::string& scratch) {
  const std::string dir = scratch + "/" + sample.file + ".d";
  // Archivers that add to an existing file would otherwise keep members of an earlier run. ZIP and
  // LZMA also share the name INNER.DAT, and so this directory.
  std::filesystem::remove_all(dir);
  e2e::MakeDirectories(dir);
  const std::string kind = sample.kind;
  const std::string member = sample.member;
  const std::string out = dir + "/" + sample.file;
  if (kind == "ZIP") {
    // Member's defaults apply: deflated, not encrypted, not a link.
    WriteZip(out, {{member, content}});
  } else if (kind == "LHA") {
    e2e::WriteFile(out, LhaArchive(member, content));
  } else if (kind == "ZOO") {
    formats::testing_support::ZooEntry entry;
    entry.name = member;
    entry.method = 1;  // LZW
    entry.plain = Bytes(content);
    entry.packed = decode::testing_support::ZooLzw(entry.plain);
    std::vector<uint8_t> zoo = formats::testing_support::MakeZoo({entry});
    e2e::WriteFile(out, std::string(zoo.begin(), zoo.end()));
  } else {
    e2e::WriteFile(dir + "/" + member, content);
    if (kind == "ARJ") {
      Run(dir, {"/usr/bin/arj", "a", "-m1", "-y", "-i", sample.file, member});
    } else if (kind == "ARC") {
      Run(dir, {"/usr/bin/arc", "a", sample.file, member});
    } else if (kind == "7z") {
      Run(dir, {"/usr/bin/7zz", "a", "-t7z", "-bd", sample.file, member});
    } else if (kind == "CAB") {
      // -z turns compression on; without it gcab would store the member's bytes raw.
      Run(dir, {"/usr/bin/gcab", "-c", "-z", sample.file, member});
    } else if (kind == "gzip") {
      Run(dir, {"/usr/bin/tar", "czf", sample.file, member});
    } else if (kind == "Zstandard") {
      Run(dir, {"/usr/bin/zstd", "-q", member, "-o", sample.file});
    } else if (kind == "xz") {
      Run(dir, {"/usr/bin/xz", "-k", member});
      // xz picks its own output name by adding a suffix, so INNER.xz is renamed to the sample's
      // INNER.LZMA. The bzip2 and LZMA branches do the same.
      std::filesystem::rename(dir + "/" + member + ".xz", out);
    } else if (kind == "bzip2") {
      Run(dir, {"/usr/bin/bzip2", "-k", member});
      std::filesystem::rename(dir + "/" + member + ".bz2", out);
    } else if (kind == "LZMA") {
      Run(dir, {"/usr/bin/xz", "--format=lzma", "-k", member});
      std::filesystem::rename(dir + "/" + member + ".lzma", out);
    } else {
      throw std::runtime_error("no sample of kind " + kind);
    }
  }
  std::string archive = e2e::ReadFile(out);
  // Catches a tool that reports success but leaves an empty archive, before a test could pass on
  // it.
  if (archive.empty()) throw std::runtime_error("no " + kind + " archive made");
  return archive;
}

// Needs no scratch directory and has no row in KindSamples, so a test that loops over the samples
// must add RAR itself.
std::string RarSample() {
  return e2e::ReadFile(std::string(TARNOVE_SOURCE_DIR) +
                       "/src/formats/libarchive/testdata/rar_compress_normal.rar");
}

std::string RarMemberBytes() { return "for ensuring that future changes"; }

}  // namespace tarnove::testing_support
