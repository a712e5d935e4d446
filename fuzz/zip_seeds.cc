// SPDX-License-Identifier: GPL-2.0-or-later
// Writes a seed corpus for the ZIP reader's fuzz targets: one valid archive
// of each shape the reader takes (stored and packed members of every method
// it decodes, data descriptors of each form, Zip64 sizes and end records,
// a comment, a stub with and without adjusted offsets, padding), so that the
// fuzzer starts from what passes rather than searching for it.
// Usage: zip_seeds DIRECTORY
#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archiver/decode/testing/old_method_encoders.h"
#include "archiver/decode/testing/zip_writer.h"

namespace {

namespace packers = tarnove::decode::testing_support;

// Little-endian: the low byte goes first, and bits above the field's width are dropped, so
// U16(0x6000) gives the bytes 00 60. The braces build the string from a list of chars, which keeps
// zero bytes that a C string would end at.
std::string U16(uint64_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint64_t v) { return U16(v & 0xffff) + U16((v >> 16) & 0xffff); }
std::string U64(uint64_t v) { return U32(v & 0xffffffff) + U32(v >> 32); }

// The same text on each run: i = 0 to 5 picks words 0, 1, 2, 4, 5, 0. The last word is cut so that
// the result has exactly `size` bytes.
std::string Text(size_t size) {
  static const char* kWords[] = {"upload ", "door ", "caller ", "archive ", "sysop ", "\r\n"};
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) out += kWords[(i * 7 + i / 3) % 6];
  out.resize(size);
  return out;
}

// A view only: `s` must outlive the span and stay unchanged. Vec makes a copy instead.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::vector<uint8_t> Vec(const std::string& s) { return {s.begin(), s.end()}; }

// Taken over the unpacked data, also for packed members, as ZIP records it.
uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

std::string Deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give a raw deflate stream without zlib's header and checksum, the form a
  // ZIP member holds.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream. With room for the worst case, the single Z_FINISH
  // call below can end the stream without a loop.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Xz(const std::string& data) {
  std::string out(data.size() + 1024, '\0');
  size_t used = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr,
                          reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &used, out.size());
  out.resize(used);
  return out;
}

// Method 14: a 2-byte version, the properties' size and the properties,
// then the raw LZMA1 stream with an end marker.
std::string Lzma(const std::string& data) {
  // The preset must fill the options before the filter is used. The encoder and the property calls
  // share that filter, so the properties written in front describe the stream behind them.
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + 1024, '\0');
  size_t used = 0;
  lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                         data.size(), reinterpret_cast<uint8_t*>(out.data()), &used, out.size());
  out.resize(used);
  uint32_t props_size = 0;
  lzma_properties_size(&props_size, &filters[0]);
  std::string props(props_size, '\0');
  lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(props.data()));
  return std::string("\x09\x14", 2) + U16(props.size()) + props + out;
}

std::string Zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The compressor sees the full bound as its capacity, since its arguments are evaluated before
  // resize shrinks the string to the packed size.
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// An aggregate that main fills by position, so reordering fields changes the seeds. Archive packs
// only method 8; any other number labels data that is stored as it is.
struct Member {
  std::string name;
  std::string data;     // unpacked
  uint16_t method = 0;  // 0 stored, 8 deflated
  // The local header then has zeros for CRC and sizes, and a descriptor after the data carries
  // them.
  bool descriptor = false;
  bool signed_descriptor = true;
  bool zip64 = false;
};

// A whole archive of `members` after `stub`, offsets counting the stub
// when `adjusted`, with the Zip64 end records when `zip64_end`.
std::string Archive(const std::vector<Member>& members, const std::string& comment = "",
                    const std::string& stub = "", bool adjusted = true, bool zip64_end = false) {
  std::string body = stub;
  std::string central;
  // Subtracted from each recorded position. With a stub of 202 bytes the first local header is
  // recorded at 202 when adjusted, at 0 when not.
  uint64_t base = adjusted ? 0 : stub.size();
  for (const Member& m : members) {
    std::string packed = m.method == 8 ? Deflate(m.data) : m.data;
    uint16_t flags = m.descriptor ? 0x0008 : 0;
    uint32_t crc = Crc(m.data);
    // Extra field 1 with 16 bytes of data: the unpacked size comes first, then the packed one. The
    // descriptor below has them the other way round.
    std::string zip64 = U16(1) + U16(16) + U64(m.data.size()) + U64(packed.size());
    // Must be taken before the local header is appended, because the central entry points at the
    // header's first byte.
    uint64_t offset = body.size() - base;
    body += U32(0x04034b50) + U16(m.zip64 ? 45 : 20) + U16(flags) + U16(m.method) + U16(0x6000) +
            U16(0x52cf) + U32(m.descriptor ? 0 : crc) +
            U32(m.descriptor ? 0
                : m.zip64    ? 0xffffffff
                             : packed.size()) +
            U32(m.descriptor ? 0
                : m.zip64    ? 0xffffffff
                             : m.data.size()) +
            U16(m.name.size()) + U16(m.zip64 ? zip64.size() : 0) + m.name + (m.zip64 ? zip64 : "") +
            packed;
    // The descriptor takes 12 bytes, 4 more with the signature and 8 more with Zip64's wide sizes:
    // B.TXT in descriptors.zip has 12, B.TXT in zip64.zip has 24.
    if (m.descriptor) {
      body += (m.signed_descriptor ? U32(0x08074b50) : "") + U32(crc) +
              (m.zip64 ? U64(packed.size()) + U64(m.data.size())
                       : U32(packed.size()) + U32(m.data.size()));
    }
    // The directory entry has the real CRC even when the local header has zero. The offset stays a
    // 32-bit field with Zip64 too; only the sizes move to the extra field.
    central += U32(0x02014b50) + U16(20) + U16(m.zip64 ? 45 : 20) + U16(flags) + U16(m.method) +
               U16(0x6000) + U16(0x52cf) + U32(crc) + U32(m.zip64 ? 0xffffffff : packed.size()) +
               U32(m.zip64 ? 0xffffffff : m.data.size()) + U16(m.name.size()) +
               U16(m.zip64 ? zip64.size() : 0) + U16(0) + U16(0) + U16(0) + U32(0) + U32(offset) +
               m.name + (m.zip64 ? zip64 : "");
  }
  uint64_t directory = body.size() - base;
  body += central;
  uint64_t count = members.size();
  if (zip64_end) {
    // Noted before the record is added, since the locator after it must give the record's start.
    uint64_t record = body.size() - base;
    // 44 counts the bytes after the size field itself: 12 of versions and disk numbers, then four
    // 8-byte values.
    body += U32(0x06064b50) + U64(44) + U16(45) + U16(45) + U32(0) + U32(0) + U64(count) +
            U64(count) + U64(central.size()) + U64(directory);
    body += U32(0x07064b50) + U32(0) + U64(record) + U32(1);
    // The fields filled with ones refer the reader to the Zip64 record, found through the locator
    // that stands directly before this one.
    return body + U32(0x06054b50) + U16(0) + U16(0) + U16(0xffff) + U16(0xffff) + U32(0xffffffff) +
           U32(0xffffffff) + U16(comment.size()) + comment;
  }
  return body + U32(0x06054b50) + U16(0) + U16(0) + U16(count) + U16(count) + U32(central.size()) +
         U32(directory) + U16(comment.size()) + comment;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zip_seeds DIRECTORY\n");
    return 2;
  }
  std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  int failures = 0;
  // A failed write is counted and the remaining seeds are still tried. A directory that could not
  // be made shows up here too, as files that do not open.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ++failures;
  };
  const std::string text = Text(3000);
  const std::string small = "A short member.\r\n";
  write("stored.zip", Archive({{"README.TXT", text}}));
  write("deflated.zip",
        Archive({{"README.TXT", text, 8}, {"docs/NOTE.TXT", small, 8}, {"docs/", ""}}));
  // Signed descriptor, unsigned descriptor, then a member without one, so both forms have another
  // local header behind them.
  write("descriptors.zip",
        Archive({{"A.TXT", text, 8, true}, {"B.TXT", small, 0, true, false}, {"C.TXT", text, 8}}));
  write("zip64.zip",
        Archive({{"A.TXT", text, 8, false, true, true}, {"B.TXT", small, 0, true, true, true}}, "",
                "", true, true));
  write("comment.zip", Archive({{"README.TXT", small}}, "\x1b[1;33mThe Other BBS\x1b[0m\r\n"));
  write("stub.zip", Archive({{"README.TXT", text, 8}}, "", "MZ" + Text(200)));
  write("stub-unadjusted.zip", Archive({{"README.TXT", text, 8}}, "", "MZ" + Text(200), false));
  write("padded.zip", Archive({{"README.TXT", small}}) + std::string(100, '\x1a'));
  // No members leaves just the 22-byte end record, with zero counts.
  write("empty.zip", Archive({}));

  std::span<const uint8_t> plain = Bytes(text);
  // Reduce's factor is one less than the method number, and Implode and ImplodeFlags must get the
  // same two values, as the flags tell a decoder how the data was packed. Flag 0x0002 on the LZMA
  // member announces its end marker.
  std::vector<packers::PackedMember> methods = {
      packers::MakeMember("SHRUNK.TXT", 1, 0, packers::Shrink(plain), plain),
      packers::MakeMember("REDUCED1.TXT", 2, 0, packers::Reduce(plain, 1), plain),
      packers::MakeMember("REDUCED4.TXT", 5, 0, packers::Reduce(plain, 4), plain),
      packers::MakeMember("IMPLODE4.TXT", 6, packers::ImplodeFlags(false, false),
                          packers::Implode(plain, false, false), plain),
      packers::MakeMember("IMPLODE8.TXT", 6, packers::ImplodeFlags(true, true),
                          packers::Implode(plain, true, true), plain),
      packers::MakeMember("LZMA.TXT", 14, 0x0002, Vec(Lzma(text)), plain),
      packers::MakeMember("ZSTD.TXT", 93, 0, Vec(Zstd(text)), plain),
      packers::MakeMember("XZ.TXT", 95, 0, Vec(Xz(text)), plain),
  };
  // One archive for each method, such as method-14-LZMA.TXT.zip, lets the fuzzer reach a decoder
  // without passing the others first.
  for (const packers::PackedMember& member : methods) {
    write("method-" + std::to_string(member.method) + "-" + member.name + ".zip",
          packers::MakeZipFile({member}));
  }
  write("methods.zip", packers::MakeZipFile(methods));
  return failures == 0 ? 0 : 1;
}
