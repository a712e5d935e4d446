// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/common/signatures.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "archiver/decode/stream_decoders.h"

namespace tarnove::formats {
namespace {

uint32_t Le16(Head h, size_t at) { return h[at] | (h[at + 1] << 8); }
uint32_t Le32(Head h, size_t at) {
  return h[at] | (h[at + 1] << 8) | (h[at + 2] << 16) | (uint32_t{h[at + 3]} << 24);
}
uint64_t Le64(Head h, size_t at) { return Le32(h, at) | (uint64_t{Le32(h, at + 4)} << 32); }

bool StartsWith(Head h, size_t at, std::string_view magic) {
  return h.size() >= at + magic.size() &&
         std::memcmp(h.data() + at, magic.data(), magic.size()) == 0;
}

uint32_t Crc32Of(Head h, size_t at, size_t n) {
  return static_cast<uint32_t>(crc32(0, h.data() + at, static_cast<uInt>(n)));
}

bool IsMz(Head h) { return StartsWith(h, 0, "MZ"); }

// Every offset after the stub where `magic` begins and `valid` holds, the
// first one wins: the formats' own self-extractor searches go forward too.
template <typename Valid>
std::optional<uint64_t> SearchAfterStub(Head h, std::string_view magic, size_t limit, Valid valid) {
  size_t end = std::min(h.size(), limit);
  size_t at = 2;
  while (at + magic.size() <= end) {
    const void* hit = memmem(h.data() + at, end - at, magic.data(), magic.size());
    if (hit == nullptr) break;
    at = static_cast<const uint8_t*>(hit) - h.data();
    if (valid(at)) return at;
    ++at;
  }
  return std::nullopt;
}

bool ZipLocalHeaderAt(Head h, uint64_t size, size_t at) {
  if (!StartsWith(h, at, "PK\x03\x04") || h.size() < at + 30) return false;
  uint32_t version = Le16(h, at + 4);
  uint32_t method = Le16(h, at + 8);
  uint32_t name_length = Le16(h, at + 26);
  bool known_method = method <= 14 || method == 19 || (method >= 93 && method <= 99);
  return (version & 0xFF) < 100 && known_method && name_length >= 1 && name_length <= 1024 &&
         at + 30 + name_length <= size;
}

bool RarHeaderAt(Head h, size_t at) {
  if (StartsWith(h, at, std::string_view("Rar!\x1a\x07\x00", 7))) {
    size_t m = at + 7;
    if (h.size() < m + 13 || h[m + 2] != 0x73) return false;
    uint32_t header_size = Le16(h, m + 5);
    if (header_size < 13 || h.size() < m + header_size) return false;
    // A main header that holds the archive's comment (RAR 2.x) has a CRC
    // of its fixed fields only, as the RAR walk takes it (rar/rar_scan.cc).
    return (Crc32Of(h, m + 2, header_size - 2) & 0xFFFF) == Le16(h, m) ||
           (Crc32Of(h, m + 2, 11) & 0xFFFF) == Le16(h, m);
  }
  if (StartsWith(h, at, std::string_view("Rar!\x1a\x07\x01\x00", 8))) {
    size_t m = at + 8;
    if (h.size() < m + 5) return false;
    // The header's size is a variable-length number of at most three bytes.
    uint64_t header_size = 0;
    size_t n = 0;
    for (; n < 3; ++n) {
      if (m + 4 + n >= h.size()) return false;
      uint8_t b = h[m + 4 + n];
      header_size |= uint64_t{b & 0x7Fu} << (7 * n);
      if ((b & 0x80) == 0) break;
    }
    if (n == 3 || header_size < 2) return false;
    size_t covered = n + 1 + header_size;
    if (h.size() < m + 4 + covered || h[m + 4 + n + 1] != 1) return false;  // type 1: main
    return Crc32Of(h, m + 4, covered) == Le32(h, m);
  }
  return false;
}

// The signature and the start header whose CRC matches.
bool SevenZipStartAt(Head h, size_t at) {
  if (!StartsWith(h, at, "7z\xBC\xAF\x27\x1C") || h.size() < at + 32 || h[at + 6] != 0)
    return false;
  return Crc32Of(h, at + 12, 20) == Le32(h, at + 8);
}

bool SevenZipHeaderAt(Head h, uint64_t size, size_t at) {
  if (!SevenZipStartAt(h, at)) return false;
  uint64_t next_offset = Le64(h, at + 12);
  uint64_t next_size = Le64(h, at + 20);
  uint64_t room = size - at - 32;
  return next_offset <= room && next_size <= room - next_offset;
}

// A cabinet header: the reserved field 0, the cabinet's size within the
// file, the files' offset within the cabinet, version 1.3, a folder.
bool CabHeaderAt(Head h, uint64_t size, size_t at) {
  if (!StartsWith(h, at, "MSCF") || h.size() < at + 36) return false;
  uint32_t cabinet_size = Le32(h, at + 8);
  uint32_t files_offset = Le32(h, at + 16);
  return Le32(h, at + 4) == 0 && cabinet_size >= 36 && cabinet_size <= size - at &&
         files_offset >= 36 && files_offset < cabinet_size && h[at + 24] == 3 && h[at + 25] == 1 &&
         Le16(h, at + 28) >= 1;
}

// The LHA family's methods: -lh0- to -lh7-, -lhd- (a directory), -lhx-,
// LArc's -lzs-, -lz4-, -lz5-, PMarc's -pm0- to -pm2- and -pms-.
bool LhaMethod(Head h, size_t at) {
  if (h.size() < at + 5 || h[at] != '-' || h[at + 4] != '-') return false;
  uint8_t c = h[at + 3];
  if (StartsWith(h, at + 1, "lh")) return (c >= '0' && c <= '9') || c == 'd' || c == 'x';
  if (StartsWith(h, at + 1, "lz")) return c == 's' || c == '4' || c == '5';
  if (StartsWith(h, at + 1, "pm")) return (c >= '0' && c <= '2') || c == 's';
  return false;
}

// Extended headers of level 2 (16-bit sizes) and 3 (32-bit) must chain to
// an end within the header's own size.
bool LhaExtendedChainEnds(Head h, size_t at, size_t total, size_t first, size_t width) {
  size_t pos = at + first;
  while (true) {
    if (pos + width > at + total || pos + width > h.size()) return false;
    uint32_t next = width == 2 ? Le16(h, pos) : Le32(h, pos);
    // Some writers (OS-9's LHA 2.11c) leave a byte of padding after the
    // last extended header, which lhasa and lsar take.
    if (next == 0) return pos + width == at + total || pos + width + 1 == at + total;
    if (next < width + 1) return false;
    pos += next;
  }
}

bool OctalField(Head h, size_t at, size_t n, uint64_t* value) {
  size_t i = at;
  size_t end = at + n;
  while (i < end && h[i] == ' ') ++i;
  size_t digits = 0;
  uint64_t v = 0;
  for (; i < end && h[i] >= '0' && h[i] <= '7'; ++i, ++digits) v = v * 8 + (h[i] - '0');
  for (; i < end; ++i) {
    if (h[i] != ' ' && h[i] != 0) return false;
  }
  *value = v;
  return digits > 0;
}

}  // namespace

std::optional<uint64_t> FindZip(Head h, uint64_t size) {
  if (ZipLocalHeaderAt(h, size, 0)) return 0;
  // An empty archive is its end record alone, with its comment.
  if (StartsWith(h, 0, "PK\x05\x06") && h.size() >= 22 && size == 22 + Le16(h, 20) &&
      Le16(h, 8) == 0 && Le16(h, 10) == 0) {
    return 0;
  }
  if (!IsMz(h)) return std::nullopt;
  return SearchAfterStub(h, "PK\x03\x04", h.size(),
                         [&](size_t at) { return ZipLocalHeaderAt(h, size, at); });
}

std::optional<uint64_t> FindRar(Head h, uint64_t) {
  if (RarHeaderAt(h, 0)) return 0;
  if (!IsMz(h)) return std::nullopt;
  return SearchAfterStub(h, "Rar!\x1a\x07", h.size(),
                         [&](size_t at) { return RarHeaderAt(h, at); });
}

std::optional<uint64_t> Find7z(Head h, uint64_t size) {
  // At the start, a sound start header is enough: one whose header lies
  // past the end is a truncated 7z, or the first part of a split one,
  // which its reader then refuses, never a file that is no archive.
  if (SevenZipStartAt(h, 0)) return 0;
  if (!IsMz(h)) return std::nullopt;
  return SearchAfterStub(h, "7z\xBC\xAF\x27\x1C", h.size(),
                         [&](size_t at) { return SevenZipHeaderAt(h, size, at); });
}

bool LhaHeaderAt(Head h, uint64_t, size_t at) {
  if (h.size() < at + 22 || !LhaMethod(h, at + 2)) return false;
  uint8_t level = h[at + 20];
  if (level == 0 || level == 1) {
    size_t header_size = h[at];
    if (header_size < 20 || h.size() < at + 2 + header_size) return false;
    uint8_t sum = 0;
    for (size_t i = at + 2; i < at + 2 + header_size; ++i) sum += h[i];
    return sum == h[at + 1];
  }
  if (level == 2) {
    size_t total = Le16(h, at);
    return total >= 26 && LhaExtendedChainEnds(h, at, total, 24, 2);
  }
  if (level == 3) {
    if (Le16(h, at) != 4 || h.size() < at + 32) return false;
    size_t total = Le32(h, at + 24);
    return total >= 32 && total <= 65536 && LhaExtendedChainEnds(h, at, total, 28, 4);
  }
  return false;
}

std::optional<uint64_t> FindLha(Head h, uint64_t size) {
  if (LhaHeaderAt(h, size, 0)) return 0;
  if (!IsMz(h)) return std::nullopt;
  auto found = SearchAfterStub(h, "-lh", 64 * 1024,
                               [&](size_t at) { return at >= 2 && LhaHeaderAt(h, size, at - 2); });
  if (!found) return std::nullopt;
  return *found - 2;
}

bool LooksLikeRar14(Head h, uint64_t size) {
  if (!StartsWith(h, 0, "RE~^") || h.size() < 7) return false;
  uint32_t header_size = Le16(h, 4);
  return header_size >= 7 && header_size <= size && (h[6] & 0xC0) == 0;
}

std::optional<uint64_t> FindCab(Head h, uint64_t size) {
  if (CabHeaderAt(h, size, 0)) return 0;
  if (!IsMz(h)) return std::nullopt;
  return SearchAfterStub(h, "MSCF", h.size(), [&](size_t at) { return CabHeaderAt(h, size, at); });
}

bool LooksLikeTar(Head h, uint64_t) {
  if (h.size() < 512 || h[0] == 0) return false;
  // A header with the magic of ustar, pax or GNU tar is a tar's even when
  // it fails its checksum: its reader then fails it as damaged, as tar -t
  // does, where it would otherwise pass as no archive at all.
  if (std::memcmp(h.data() + 257,
                  "ustar\0"
                  "00",
                  8) == 0 ||
      std::memcmp(h.data() + 257, "ustar  \0", 8) == 0) {
    return true;
  }
  uint64_t declared = 0;
  uint64_t ignored = 0;
  if (!OctalField(h, 148, 8, &declared) || !OctalField(h, 100, 8, &ignored)) return false;
  // The size may be octal or, for large members, base-256.
  if ((h[124] & 0x80) == 0 && !OctalField(h, 124, 12, &ignored)) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < 512; ++i) {
    uint8_t c = (i >= 148 && i < 156) ? ' ' : h[i];
    unsigned_sum += c;
    signed_sum += static_cast<int8_t>(c);
  }
  return declared == unsigned_sum || static_cast<int64_t>(declared) == signed_sum;
}

bool LooksLikeGzip(Head h, uint64_t size) {
  if (!StartsWith(h, 0, "\x1F\x8B\x08") || h.size() < 18 || size < 18) return false;
  uint8_t flags = h[3];
  uint8_t extra_flags = h[8];
  uint8_t os = h[9];
  if ((flags & 0xE0) != 0 || (extra_flags != 0 && extra_flags != 2 && extra_flags != 4) ||
      (os > 13 && os != 255)) {
    return false;
  }
  size_t at = 10;
  if (flags & 0x04) {  // FEXTRA
    if (h.size() < at + 2) return false;
    at += 2 + Le16(h, at);
  }
  for (uint8_t field : {uint8_t{0x08}, uint8_t{0x10}}) {  // FNAME, FCOMMENT
    if ((flags & field) == 0) continue;
    if (at >= h.size()) return false;
    const void* nul = std::memchr(h.data() + at, 0, h.size() - at);
    if (nul == nullptr) return false;
    at = static_cast<const uint8_t*>(nul) - h.data() + 1;
  }
  if (flags & 0x02) {  // FHCRC: the low half of the header's CRC-32
    if (h.size() < at + 2 || (Crc32Of(h, 0, at) & 0xFFFF) != Le16(h, at)) return false;
    at += 2;
  }
  // The first deflate block's type 3 is reserved.
  return at + 8 < size && at < h.size() && ((h[at] >> 1) & 3) != 3;
}

bool LooksLikeBzip2(Head h, uint64_t) {
  return h.size() >= 10 && StartsWith(h, 0, "BZh") && h[3] >= '1' && h[3] <= '9' &&
         (StartsWith(h, 4, "\x31\x41\x59\x26\x53\x59") ||
          StartsWith(h, 4, "\x17\x72\x45\x38\x50\x90"));
}

bool LooksLikeXz(Head h, uint64_t size) {
  if (!StartsWith(h, 0,
                  std::string_view("\xFD"
                                   "7zXZ\x00",
                                   6)) ||
      h.size() < 12 || size < 32) {
    return false;
  }
  return h[6] == 0 && (h[7] & 0xF0) == 0 && Crc32Of(h, 6, 2) == Le32(h, 8);
}

bool LooksLikeZstd(Head h, uint64_t size) {
  if (!StartsWith(h, 0, "\x28\xB5\x2F\xFD") || h.size() < 6 || size < 9) return false;
  uint8_t descriptor = h[4];
  if (descriptor & 0x08) return false;  // reserved bit
  bool single_segment = descriptor & 0x20;
  // A window of 2^(10 + exponent) bytes: the format allows exponents up to 31.
  return single_segment || (h[5] >> 3) <= 31;
}

bool LooksLikeLzmaAlone(Head h, uint64_t size) {
  constexpr size_t kHeader = decode::kLzmaAloneHeaderSize;
  // The header, the range coder's five bytes, nothing less.
  if (h.size() < kHeader + 5 || size < kHeader + 5) return false;
  const decode::LzmaAloneHeader header = decode::ParseLzmaAloneHeader(h.data());
  if (header.properties >= 9 * 5 * 5 || h[kHeader] != 0) return false;
  bool dictionary = false;
  for (int n = 12; n <= 30; ++n) {
    const uint64_t power = uint64_t{1} << n;
    dictionary = dictionary || header.dictionary == power || header.dictionary == power + power / 2;
  }
  if (!dictionary) return false;
  if (header.size != decode::kLzmaUnknownSize && header.size > (uint64_t{1} << 40)) return false;

  // The first bytes decoded. No distance in them reaches past 4 KiB, so
  // a dictionary of that serves, whatever the header declares; and since
  // what they decode to is not kept, no bound applies.
  constexpr uint64_t kProbe = 4096;
  auto decoder = decode::MakeLzmaAloneDecoder(
      {.size = UINT64_MAX, .stop = kProbe, .window = UINT64_MAX, .concatenated = false}, kProbe);
  std::vector<uint8_t> out(kProbe);
  uint64_t produced = 0;
  size_t used = 0;
  const bool whole_file = h.size() == size;
  while (true) {
    decode::DecodeStep step = decoder->Decode(h.subspan(used), whole_file,
                                              std::span<uint8_t>(out).first(kProbe - produced));
    used += step.consumed;
    produced += step.produced;
    if (step.status == decode::DecodeStatus::kDamaged) return false;
    if (step.status == decode::DecodeStatus::kEnd) break;
    // The head ran out before the probe did: too short to tell, or the
    // file is truncated; either way, taken as no stream.
    if (step.consumed == 0 && step.produced == 0) return false;
  }
  if (produced == kProbe) return true;
  // The stream ended within the probe: what follows must be padding, to
  // the file's end.
  if (!whole_file) return false;
  for (size_t i = used; i < h.size(); ++i) {
    if (h[i] != 0 && h[i] != 0x1A && h[i] != '\r' && h[i] != '\n') return false;
  }
  return true;
}

bool LooksLikeAce(Head h, uint64_t) {
  if (StartsWith(h, 7, "**ACE**") && h[4] == 0) return true;
  if (!IsMz(h)) return false;
  return SearchAfterStub(h, "**ACE**", h.size(),
                         [&](size_t at) { return at >= 7 && h[at - 3] == 0; })
      .has_value();
}

bool LooksLikeHa(Head h, uint64_t size) {
  if (!StartsWith(h, 0, "HA") || h.size() < 14) return false;
  uint8_t method = h[4];
  uint8_t kind = method & 0x0F;
  bool known = kind <= 2 || kind == 14 || kind == 15;
  return Le16(h, 2) >= 1 && (method >> 4) == 2 && known && Le32(h, 5) <= size;
}

bool LooksLikeSqz(Head h, uint64_t) { return StartsWith(h, 0, "HLSQZ1"); }

bool LooksLikeHyp(Head h, uint64_t) {
  return StartsWith(h, 0, "\x1AHP%") || StartsWith(h, 0, "\x1AST%");
}

bool LooksLikeUc2(Head h, uint64_t) { return StartsWith(h, 0, "UC2\x1A"); }

bool LooksLikeStuffIt(Head h, uint64_t) {
  return (StartsWith(h, 0, "SIT!") && StartsWith(h, 10, "rLau")) ||
         StartsWith(h, 0, "StuffIt (c)1997-");
}

bool LooksLikeCompress(Head h, uint64_t size) {
  if (!StartsWith(h, 0, "\x1F\x9D") || h.size() < 3 || size < 4) return false;
  uint8_t bits = h[2] & 0x1F;
  return (h[2] & 0x60) == 0 && bits >= 9 && bits <= 16;
}

}  // namespace tarnove::formats
