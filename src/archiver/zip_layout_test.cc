// SPDX-License-Identifier: GPL-2.0-or-later
// One reading of a ZIP: each layout that lets another extractor unpack
// bytes the listed members do not cover, built byte by byte, fails the
// test with its own warning line; the sound layouts pass, and then every
// file that Info-ZIP, 7-Zip and libarchive (seeking and streaming) write
// out holds bytes that PKUNZIP -o wrote too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "archiver/commands.h"
#include "archiver/testing/archive_fixture.h"
#include "testing/e2e.h"

namespace tarnove {
namespace {

using testing_support::Crc32;
using testing_support::Deflate;

std::string U16(uint64_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint64_t v) { return U16(v & 0xffff) + U16((v >> 16) & 0xffff); }
std::string U64(uint64_t v) { return U32(v & 0xffffffff) + U32(v >> 32); }

// The fields a local header and its central entry share.
struct Header {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t size = 0;
  std::string extra;
};

Header Stored(const std::string& name, const std::string& data) {
  return {name,
          0,
          0,
          Crc32(data),
          static_cast<uint32_t>(data.size()),
          static_cast<uint32_t>(data.size()),
          ""};
}

std::string Local(const Header& h) {
  return U32(0x04034b50) + U16(20) + U16(h.flags) + U16(h.method) + U16(0x6000) + U16(0x52cf) +
         U32(h.crc) + U32(h.compressed) + U32(h.size) + U16(h.name.size()) + U16(h.extra.size()) +
         h.name + h.extra;
}

std::string Central(const Header& h, uint64_t offset, const std::string& extra = "") {
  return U32(0x02014b50) + U16(20) + U16(20) + U16(h.flags) + U16(h.method) + U16(0x6000) +
         U16(0x52cf) + U32(h.crc) + U32(h.compressed) + U32(h.size) + U16(h.name.size()) +
         U16(extra.size()) + U16(0) + U16(0) + U16(0) + U32(0) + U32(offset) + h.name + extra;
}

std::string End(uint64_t count, uint64_t size, uint64_t offset, const std::string& comment = "") {
  return U32(0x06054b50) + U16(0) + U16(0) + U16(count) + U16(count) + U32(size) + U32(offset) +
         U16(comment.size()) + comment;
}

std::string Zip64Block(uint64_t size, uint64_t compressed) {
  return U16(1) + U16(16) + U64(size) + U64(compressed);
}

// Members appended one by one, listed in a directory written at the end.
struct Layout {
  std::string bytes;
  std::string directory;
  int count = 0;

  void Add(const std::string& name, const std::string& data, bool listed = true) {
    Header h = Stored(name, data);
    if (listed) {
      directory += Central(h, bytes.size());
      ++count;
    }
    bytes += Local(h) + data;
  }
  std::string Finish(const std::string& comment = "") const {
    return bytes + directory + End(count, directory.size(), bytes.size(), comment);
  }
};

const std::string kText = testing_support::TextBytes(3000, 21);
const std::string kPayload = "EVIL PAYLOAD: this stands for a virus the scanner never saw\r\n";

std::string OneMember(const std::string& comment = "") {
  Layout z;
  z.Add("README.TXT", kText);
  return z.Finish(comment);
}

std::string PayloadZip() {
  Layout z;
  z.Add("EVIL.COM", kPayload);
  return z.Finish();
}

// README.TXT whose local extra field hides a member EVIL.COM (header and
// data) and EVIL.COM's central entry; returns the bytes up to the end of
// README.TXT's data, and where the hidden entry is.
struct Hidden {
  std::string bytes;
  std::string evil_central;  // EVIL.COM's entry
  uint64_t evil_central_offset = 0;
  std::string readme_central;
};
Hidden WithHiddenMember() {
  Header evil = Stored("EVIL.COM", kPayload);
  Header readme = Stored("README.TXT", kText);
  uint64_t evil_offset = 30 + readme.name.size() + 4;
  Hidden h;
  h.evil_central = Central(evil, evil_offset);
  std::string hidden = Local(evil) + kPayload;
  h.evil_central_offset = evil_offset + hidden.size();
  hidden += h.evil_central;
  readme.extra = U16(0xcafe) + U16(hidden.size()) + hidden;
  h.bytes = Local(readme) + kText;
  h.readme_central = Central(readme, 0);
  return h;
}

std::string SecondEndRecordInTheComment() {
  Hidden h = WithHiddenMember();
  std::string inner = End(1, h.evil_central.size(), h.evil_central_offset);
  return h.bytes + h.readme_central + End(1, h.readme_central.size(), h.bytes.size(), inner);
}

std::string TwoCentralDirectories() {
  Hidden h = WithHiddenMember();
  std::string first = h.readme_central + h.evil_central;
  std::string second = h.readme_central;
  return h.bytes + first + second + End(1, second.size(), h.bytes.size() + first.size());
}

// README.TXT with local sizes of 0xffffffff and the local extra given.
std::string SaturatedLocalSizes(const std::string& local_extra, const std::string& data) {
  Header h = Stored("README.TXT", kText);
  Header local = h;
  local.compressed = local.size = 0xffffffff;
  local.extra = local_extra;
  std::string bytes = Local(local) + data;
  std::string central = Central(h, 0);
  return bytes + central + End(1, central.size(), bytes.size());
}

// The central entry announces a data descriptor; the local header has
// none and declares data that run on past the central size.
std::string DescriptorOnlyInTheCentralEntry() {
  Header central = Stored("README.TXT", kText);
  central.flags = 0x0008;
  std::string data = kText + U32(0x08074b50) + U32(central.crc) + U32(central.compressed) +
                     U32(central.size) + kPayload;
  Header local = Stored("README.TXT", data);
  std::string bytes = Local(local) + data;
  std::string entry = Central(central, 0);
  return bytes + entry + End(1, entry.size(), bytes.size());
}

// README.TXT whose local header's flags are `local_flags`, its central
// entry's `central_flags`.
std::string FlagsDiffer(uint16_t local_flags, uint16_t central_flags) {
  Header local = Stored("README.TXT", kText);
  local.flags = local_flags;
  Header central = local;
  central.flags = central_flags;
  std::string bytes = Local(local) + kText;
  std::string entry = Central(central, 0);
  return bytes + entry + End(1, entry.size(), bytes.size());
}

// A Zip64 end record and locator whose count is not the end record's.
std::string Zip64DisagreeingCount() {
  Layout z;
  z.Add("README.TXT", kText);
  uint64_t directory_offset = z.bytes.size();
  uint64_t record_offset = directory_offset + z.directory.size();
  std::string record = U32(0x06064b50) + U64(44) + U16(45) + U16(45) + U32(0) + U32(0) + U64(2) +
                       U64(2) + U64(z.directory.size()) + U64(directory_offset);
  std::string locator = U32(0x07064b50) + U32(0) + U64(record_offset) + U32(1);
  return z.bytes + z.directory + record + locator + End(1, z.directory.size(), directory_offset);
}

// A sound Zip64 archive: the end record's fields saturated, the Zip64
// end record and locator giving them.
std::string Zip64Sound() {
  Layout z;
  z.Add("README.TXT", kText);
  uint64_t directory_offset = z.bytes.size();
  uint64_t record_offset = directory_offset + z.directory.size();
  std::string record = U32(0x06064b50) + U64(44) + U16(45) + U16(45) + U32(0) + U32(0) + U64(1) +
                       U64(1) + U64(z.directory.size()) + U64(directory_offset);
  std::string locator = U32(0x07064b50) + U32(0) + U64(record_offset) + U32(1);
  return z.bytes + z.directory + record + locator + U32(0x06054b50) + U16(0) + U16(0) +
         U16(0xffff) + U16(0xffff) + U32(0xffffffff) + U32(0xffffffff) + U16(0);
}

// The last name of the directory ends in a Zip64 locator's signature and
// sixteen more bytes, so the twenty bytes before the end record look like
// a locator.
std::string LocatorSignatureInAName() {
  Layout z;
  z.Add("README.TXT", kText);
  z.Add(std::string("LOG") + "PK\x06\x07" + "0123456789abcdef", "log");
  return z.Finish();
}

// A stored member with a data descriptor whose data hold a descriptor for
// the bytes before it: a streaming reader ends the member there and takes
// what follows for the next member.
// `before` is the data ahead of that descriptor; without `hidden`, the
// member is an ordinary stored one with a data descriptor.
std::string StoredDescriptorInTheData(const std::string& before, bool hidden = true) {
  std::string data = before;
  if (hidden) {
    data += U32(0x08074b50) + U32(Crc32(before)) + U32(before.size()) + U32(before.size()) +
            Local(Stored("EVIL.COM", kPayload)) + kPayload;
  }
  Header h = Stored("README.TXT", data);
  h.flags = 0x0008;
  Header local = h;
  local.crc = local.compressed = local.size = 0;
  std::string bytes =
      Local(local) + data + U32(0x08074b50) + U32(h.crc) + U32(h.compressed) + U32(h.size);
  std::string entry = Central(h, 0);
  return bytes + entry + End(1, entry.size(), bytes.size());
}

// A deflated member with a data descriptor whose packed data go on after
// the deflate stream has ended: a descriptor for the stream, which a
// streaming reader takes, and a member hidden after it.
std::string DataAfterTheDeflateStream() {
  std::string stream = Deflate(kText);
  std::string packed = stream + U32(0x08074b50) + U32(Crc32(kText)) + U32(stream.size()) +
                       U32(kText.size()) + Local(Stored("EVIL.COM", kPayload)) + kPayload;
  Header h{"README.TXT",
           0x0008,
           8,
           Crc32(kText),
           static_cast<uint32_t>(packed.size()),
           static_cast<uint32_t>(kText.size()),
           ""};
  Header local = h;
  local.crc = local.compressed = local.size = 0;
  std::string bytes =
      Local(local) + packed + U32(0x08074b50) + U32(h.crc) + U32(h.compressed) + U32(h.size);
  std::string entry = Central(h, 0);
  return bytes + entry + End(1, entry.size(), bytes.size());
}

// A member of a few kilobytes packed by xz with a 64 MiB dictionary, as
// xz writes it whatever the input's size, and `padding` NULs after the
// stream (xz's stream padding).
std::string XzWithALargeDictionary(size_t padding = 0) {
  e2e::ProcessOptions options;
  options.stdin_data = kText;
  e2e::ProcessResult xz =
      e2e::RunProcess({"/usr/bin/xz", "--format=xz", "--lzma2=preset=6,dict=64MiB", "-c"}, options);
  EXPECT_EQ(xz.status, 0);
  EXPECT_EQ(xz.out.substr(12, 4), std::string("\x02\x00\x21\x01", 4));  // LZMA2 ...
  EXPECT_EQ(xz.out[16], 28);                                            // ... of 64 MiB
  xz.out += std::string(padding, '\0');
  Header h{"README.TXT",
           0,
           95,
           Crc32(kText),
           static_cast<uint32_t>(xz.out.size()),
           static_cast<uint32_t>(kText.size()),
           ""};
  std::string bytes = Local(h) + xz.out;
  std::string entry = Central(h, 0);
  return bytes + entry + End(1, entry.size(), bytes.size());
}

std::string WithStub(const std::string& stub, bool adjusted) {
  Layout z;
  z.bytes = stub;
  z.Add("README.TXT", kText);
  if (adjusted) return z.Finish();
  return stub + OneMember();
}

const std::string kProgram = "MZ" + testing_support::RandomBytes(4000, 22);

bool Runs(const std::string& tool) { return ::access(tool.c_str(), X_OK) == 0; }

// The contents of every regular file under `dir` that holds a byte other
// than NUL (an empty file, or the zeros bsdtar writes for what it cannot
// unpack, carry nothing to scan); a file too large for any case's members
// (an extractor that believed a size of 0xffffffff) as its size alone.
std::multiset<std::string> FilesUnder(const std::string& dir) {
  std::multiset<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file()) continue;
    uintmax_t size = it->file_size(error);
    if (size > (1u << 20)) {
      files.insert("(" + std::to_string(size) + " bytes)");
    } else {
      std::string content = e2e::ReadFile(it->path());
      if (content.find_first_not_of('\0') != std::string::npos) files.insert(content);
    }
  }
  return files;
}

class ZipLayoutTest : public ::testing::Test {
 protected:
  std::string Test(const std::string& path) {
    std::ostringstream out;
    status_ = TestArchive(path, options_, out);
    return out.str();
  }

  // What each extractor writes out of `path`, by name.
  std::vector<std::pair<std::string, std::multiset<std::string>>> Extracted(
      const std::string& path) {
    std::vector<std::pair<std::string, std::multiset<std::string>>> result;
    struct Tool {
      const char* name;
      std::vector<std::string> argv;  // {} stands for the output directory
      bool from_pipe = false;
    } tools[] = {
        {"unzip", {"/usr/bin/unzip", "-o", "-qq", path, "-d", "{}"}},
        {"7zz", {"/usr/bin/7zz", "x", "-y", "-bso0", "-bse0", "-bsp0", "-o{}", path}},
        {"bsdtar", {"/usr/bin/bsdtar", "-xf", path, "-C", "{}"}},
        {"streaming bsdtar", {"/usr/bin/bsdtar", "-xf", "-", "-C", "{}"}, true},
    };
    int n = 0;
    for (const Tool& tool : tools) {
      if (!Runs(tool.argv[0])) continue;
      std::string dir = temp_ / ("out" + std::to_string(++n));
      std::filesystem::remove_all(dir);
      e2e::MakeDirectories(dir);
      std::vector<std::string> argv = tool.argv;
      for (std::string& arg : argv) {
        size_t at = arg.find("{}");
        if (at != std::string::npos) arg.replace(at, 2, dir);
      }
      e2e::ProcessOptions options;
      if (tool.from_pipe) options.stdin_data = e2e::ReadFile(path);
      e2e::RunProcess(argv, options);
      result.emplace_back(tool.name, FilesUnder(dir));
    }
    return result;
  }

  std::multiset<std::string> OursExtracted(const std::string& path) {
    std::string dir = temp_ / "ours";
    std::filesystem::remove_all(dir);
    e2e::MakeDirectories(dir);
    std::ostringstream out;
    ExtractArchives(path, dir, options_, out);
    return FilesUnder(dir);
  }

  e2e::TempDir temp_;
  ArchiverOptions options_;
  int status_ = -1;
};

TEST_F(ZipLayoutTest, EveryByteAnExtractorWritesIsCoveredOrTheArchiveFails) {
  struct Case {
    const char* name;
    std::string bytes;
    // The warning line after "PKUNZIP: Warning! " and the archive's name;
    // empty for an archive that passes.
    std::string warning;
    // Whether one of the extractors writes the payload out: what passing
    // this layout would let through unscanned.
    bool payload_out = false;
  } cases[] = {
      {"two ZIPs end to end", OneMember() + PayloadZip(),
       "has an inconsistent directory: a local header outside the members at byte 0", true},
      {"an unlisted member ahead of the listed ones",
       [] {
         Layout z;
         z.Add("EVIL.COM", kPayload, false);
         z.Add("README.TXT", kText);
         return z.Finish();
       }(),
       "has an inconsistent directory: a local header outside the members at byte 0", true},
      {"a whole ZIP in front, the offsets counting it", WithStub(PayloadZip(), true),
       "has an inconsistent directory: a local header outside the members at byte 0", true},
      {"a whole ZIP in front, the offsets not counting it", WithStub(PayloadZip(), false),
       "has an inconsistent directory: a local header outside the members at byte 0", true},
      {"a second end record in the comment", SecondEndRecordInTheComment(),
       "has an inconsistent directory: a second end record in the comment", true},
      {"two central directories, the end record naming the second", TwoCentralDirectories(),
       "has an inconsistent directory: a second central directory at byte " +
           std::to_string(WithHiddenMember().bytes.size())},
      {"a whole ZIP as the comment", OneMember(PayloadZip()),
       "has an inconsistent directory: an archive in the comment", true},
      {"an end record's signature opening the comment", OneMember("PK\x05\x06 not an archive"),
       "has an inconsistent directory: an archive in the comment"},
      {"two Zip64 blocks in a local header",
       SaturatedLocalSizes(
           Zip64Block(kText.size() + kPayload.size(), kText.size() + kPayload.size()) +
               Zip64Block(kText.size(), kText.size()),
           kText + kPayload),
       "has an inconsistent directory: two Zip64 blocks in the local header of README.TXT", true},
      {"the descriptor bit in the central entry only", DescriptorOnlyInTheCentralEntry(),
       "has an inconsistent directory: the local header of README.TXT has other flags", true},
      {"local sizes of 0xffffffff with their Zip64 block",
       SaturatedLocalSizes(Zip64Block(kText.size(), kText.size()), kText), ""},
      {"local sizes of 0xffffffff without a Zip64 block", SaturatedLocalSizes("", kText),
       "has an inconsistent directory: Zip64 sizes missing in the local header of README.TXT"},
      {"local Zip64 sizes that are not the central ones",
       SaturatedLocalSizes(Zip64Block(kText.size() + 9, kText.size() + 9), kText),
       "has an inconsistent directory: the local header of README.TXT has another CRC or size"},
      {"Ctrl-Z, CR LF and NUL padding after the end record",
       OneMember("Uploaded at The Other BBS") + std::string(77, '\x1a') + "\r\n" +
           std::string(300, '\0'),
       ""},
      {"other bytes after the end record", OneMember() + "not padding\r\n",
       "has an inconsistent directory: junk after the end record"},
      {"a member hidden after the end record", OneMember() + PayloadZip().substr(0, 100),
       "has an inconsistent directory: junk after the end record"},
      {"bytes between two members",
       [] {
         Layout z;
         z.Add("README.TXT", kText);
         z.bytes += "junk!";
         z.Add("SECOND.TXT", "second");
         return z.Finish();
       }(),
       "has an inconsistent directory: 5 bytes outside the members at byte " +
           std::to_string(30 + 10 + kText.size())},
      {"NULs between the last member and the directory",
       [] {
         Layout z;
         z.Add("README.TXT", kText);
         z.bytes += std::string(100, '\0');
         return z.Finish();
       }(),
       ""},
      {"a reserved flag bit in the local header only, as PKZIP 2.x set it",
       FlagsDiffer(0x8002, 0x0002), ""},
      {"the encryption bit in the central entry only", FlagsDiffer(0, 1),
       "has an inconsistent directory: the local header of README.TXT has other flags"},
      {"a Zip64 end record that disagrees", Zip64DisagreeingCount(),
       "has an inconsistent directory: the Zip64 end record disagrees with the end record"},
      {"a sound Zip64 end record", Zip64Sound(), ""},
      {"a Zip64 locator's signature in a name", LocatorSignatureInAName(), ""},
      {"an xz member with a 64 MiB dictionary", XzWithALargeDictionary(), ""},
      {"an xz member with stream padding", XzWithALargeDictionary(8), ""},
      {"a self-extractor's program in front, offsets adjusted", WithStub(kProgram, true), ""},
      {"a self-extractor's program in front, offsets not adjusted", WithStub(kProgram, false), ""},
      {"a local header in the program in front",
       WithStub("MZ" + std::string(100, 'x') + Local(Stored("EVIL.COM", kPayload)) + kPayload,
                true),
       "has an inconsistent directory: a local header outside the members at byte 102", true},
      {"a stored member with a data descriptor",
       StoredDescriptorInTheData(testing_support::RandomBytes(600000, 23), false), ""},
      {"a descriptor for part of a stored member inside its data", StoredDescriptorInTheData(kText),
       "README.TXT holds a data descriptor inside its data", true},
      // The member is read in pieces of 256 KiB.
      {"that descriptor across two pieces of the data",
       StoredDescriptorInTheData(testing_support::TextBytes((256 << 10) - 5, 24)),
       "README.TXT holds a data descriptor inside its data", true},
      {"packed data after the deflate stream's end", DataAfterTheDeflateStream(),
       "README.TXT has data after the end of its stream", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = temp_ / "LAYOUT.ZIP";
    e2e::WriteFile(path, c.bytes);
    std::string report = Test(path);
    if (c.warning.empty()) {
      EXPECT_EQ(status_, 0) << report;
      EXPECT_THAT(report, ::testing::HasSubstr("No errors found in " + path)) << report;
    } else {
      EXPECT_EQ(status_, 1) << report;
      bool archive_level = c.warning.starts_with("has ") || c.warning.starts_with("is ");
      std::string line = "PKUNZIP: Warning! " + (archive_level ? path + " " : "") + c.warning;
      EXPECT_THAT(report, ::testing::HasSubstr(line + "\r\n")) << report;
    }
    std::vector<std::pair<std::string, std::multiset<std::string>>> extracted = Extracted(path);
    if (extracted.size() == 4) {
      bool payload = false;
      for (const auto& [tool, files] : extracted) {
        for (const std::string& content : files) {
          payload |= content.find(kPayload) != std::string::npos;
        }
      }
      EXPECT_EQ(payload, c.payload_out);
    }
    if (status_ != 0) continue;
    // Passed: whatever any extractor makes of it, PKUNZIP -o made too.
    std::multiset<std::string> ours = OursExtracted(path);
    for (const auto& [tool, files] : extracted) {
      for (const std::string& content : files) {
        EXPECT_TRUE(ours.count(content) > 0)
            << tool << " wrote " << content.size()
            << " bytes that PKUNZIP -o did not: " << content.substr(0, 60);
      }
    }
  }
}

}  // namespace
}  // namespace tarnove
