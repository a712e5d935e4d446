// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/identify.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/arc/arc_reader.h"
#include "formats/arj/arj_reader.h"
#include "formats/common/signatures.h"
#include "formats/lha/lha_reader.h"
#include "formats/libarchive/libarchive_reader.h"
#include "formats/mspack/cab_reader.h"
#include "formats/rar/rar_scan.h"
#include "formats/unarr/unarr_reader.h"
#include "formats/zip/zip_reader.h"
#include "formats/zoo/zoo_reader.h"
#include "util/file_io.h"

namespace tarnove::formats {
namespace {

// One RAR kind, two libraries: libarchive for RAR 5, libunarr for RAR 2.0
// to 4's methods. libarchive 3.6 also reads RAR 2.9 to 4, but over the
// public samples it had no solid archives, failed archives with comment
// or owner records and some of LZSS's and PPMd's blocks that unrar and
// lsar read, and passed stored members whatever their bytes; libunarr read
// them all, its members' CRCs checked here. RAR 1.5's methods no library
// here reads.
std::unique_ptr<Reader> OpenRar(int fd, uint64_t size, Problem* problem) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kHeadBytes, size)));
  if (!ReadFullAt(fd, head.data(), head.size(), 0)) {
    *problem = {Fault::kIo, std::string("cannot be read: ") + strerror(errno)};
    return nullptr;
  }
  std::optional<uint64_t> start = FindRar(head, size);
  if (!start) {
    *problem = {Fault::kNotArchive, "is not a RAR archive"};
    return nullptr;
  }
  RarScan scan;
  if (!ScanRar(fd, size, *start, &scan, problem)) return nullptr;
  if (scan.encrypted_headers) {
    *problem = {Fault::kUnsupported, "is encrypted"};
    return nullptr;
  }
  if (scan.volume) {
    *problem = {Fault::kUnsupported, "is a multi-volume RAR part, which cannot be read"};
    return nullptr;
  }
  for (const RarFile& f : scan.files) {
    if (f.declared_memory > kReaderMemoryLimit) {
      *problem = {Fault::kUnsupported, kTooMuchMemory};
      return nullptr;
    }
    if (f.stored || f.directory || f.version == 50) continue;
    if (f.version < 20 || f.version > 36) {
      *problem = {Fault::kUnsupported, RarVersionUnreadable(f.version)};
      return nullptr;
    }
  }
  if (scan.rar5) return OpenRarWithLibarchive(fd, size, scan, problem);
  return OpenRarWithUnarr(fd, size, scan, problem);
}

// Cabinets through libmspack, cabextract's library: over the 100 public
// sample cabinets libarchive 3.6 failed Quantum, an LZX of a 16-bit window
// and libmspack's eight cabinets with reserved areas, which libmspack
// reads (agreeing with cabextract -t on 90 where libarchive did on 77).
// Without libmspack, libarchive reads what it can.
std::unique_ptr<Reader> OpenCabKind(int fd, uint64_t size, Problem* problem) {
  if (!HaveMspack()) return OpenCab(fd, size, problem);
  return OpenCabWithMspack(fd, size, problem);
}

bool IsZip(std::span<const uint8_t> h, uint64_t size) { return FindZip(h, size).has_value(); }
bool IsRar(std::span<const uint8_t> h, uint64_t size) { return FindRar(h, size).has_value(); }
bool Is7z(std::span<const uint8_t> h, uint64_t size) { return Find7z(h, size).has_value(); }
bool IsLha(std::span<const uint8_t> h, uint64_t size) { return FindLha(h, size).has_value(); }
bool IsCab(std::span<const uint8_t> h, uint64_t size) { return FindCab(h, size).has_value(); }

// Kinds with a fixed signature at the start come first; tar (a checksum at
// byte 148) next; self-extractors, found by a search after an MZ stub,
// after everything a file's first bytes decide. The rows of ACE before the
// self-extractors: an ACE self-extractor is an ACE archive.
const ArchiveKind kKinds[] = {
    {"ZIP", &IsZip, &OpenZip, nullptr},
    {"RAR", &IsRar, &OpenRar, nullptr},
    {"7z", &Is7z, &Open7z, nullptr},
    {"LHA", &IsLha, &OpenLha, nullptr},
    {"CAB", &IsCab, &OpenCabKind, nullptr},
    {"gzip", &LooksLikeGzip, &OpenGzip, nullptr},
    {"bzip2", &LooksLikeBzip2, &OpenBzip2, nullptr},
    {"xz", &LooksLikeXz, &OpenXz, nullptr},
    {"Zstandard", &LooksLikeZstd, &OpenZstd, nullptr},
    {"ARC", &LooksLikeArc, &OpenArc, nullptr},  // its reader names PAK itself
    {"ZOO", &LooksLikeZoo, &OpenZoo, nullptr},
    {"ARJ", &LooksLikeArj, &OpenArj, nullptr},
    {"RAR 1.4", &LooksLikeRar14, nullptr, "is a RAR 1.4 archive, which cannot be read"},
    {"ACE", &LooksLikeAce, nullptr, "is an ACE archive, which cannot be read"},
    {"HA", &LooksLikeHa, nullptr, "is an HA archive, which cannot be read"},
    {"SQZ", &LooksLikeSqz, nullptr, "is an SQZ archive, which cannot be read"},
    {"HYP", &LooksLikeHyp, nullptr, "is a HYP archive, which cannot be read"},
    {"UC2", &LooksLikeUc2, nullptr, "is a UC2 archive, which cannot be read"},
    {"StuffIt", &LooksLikeStuffIt, nullptr, "is a StuffIt archive, which cannot be read"},
    {"compress", &LooksLikeCompress, nullptr, "is a compress (.Z) stream, which cannot be read"},
    {"tar", &LooksLikeTar, &OpenTar, nullptr},
    // No magic, but a header of the values its writers use and data that
    // decode: last, after every kind a signature tells.
    {"LZMA", &LooksLikeLzmaAlone, &OpenLzma, nullptr},
};

}  // namespace

std::span<const ArchiveKind> ArchiveKinds() { return kKinds; }

const ArchiveKind* IdentifyArchive(std::span<const uint8_t> head, uint64_t size) {
  for (const ArchiveKind& kind : kKinds) {
    if (kind.recognise(head, size)) return &kind;
  }
  return nullptr;
}

const ArchiveKind* IdentifyArchiveFile(int fd, uint64_t size, Problem* problem) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kHeadBytes, size)));
  if (!ReadFullAt(fd, head.data(), head.size(), 0)) {
    *problem = {Fault::kIo,
                std::string("cannot be read: ") + (errno ? strerror(errno) : "it ended early")};
    return nullptr;
  }
  const ArchiveKind* kind = IdentifyArchive(head, size);
  if (!kind) *problem = {Fault::kNotArchive, "is not an archive"};
  return kind;
}

}  // namespace tarnove::formats
