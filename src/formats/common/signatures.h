// SPDX-License-Identifier: GPL-2.0-or-later
// How each archive kind is told from its first bytes, shared by the table
// of kinds (formats/identify.h) and the readers that must find the same
// archive start after a self-extractor's stub. Every rule validates the
// header it matches (a checksum, a version, fields that must hold), so that
// an ordinary data file that happens to begin with the same letters is not
// taken for an archive.
//
// `head` is the file's first bytes, kHeadBytes or the whole file when it is
// shorter; `size` is the whole file's size.
#ifndef TARNOVE_FORMATS_COMMON_SIGNATURES_H_
#define TARNOVE_FORMATS_COMMON_SIGNATURES_H_

#include <cstdint>
#include <optional>
#include <span>

namespace tarnove::formats {

// Enough for the self-extractor stubs of the era and of today (WinRAR's
// and 7-Zip's stubs are a few hundred KB).
inline constexpr size_t kHeadBytes = size_t{1} << 20;

using Head = std::span<const uint8_t>;

// Offset of the archive proper: 0, or past an MS-DOS/Windows (MZ) stub,
// found the way the format's own tools find it. Empty when not the kind.
std::optional<uint64_t> FindZip(Head head, uint64_t size);
// "Rar!" archives: RAR 1.5 to 4 ("Rar!\x1a\x07\x00") and RAR 5
// ("Rar!\x1a\x07\x01\x00"), their main header's CRC checked.
std::optional<uint64_t> FindRar(Head head, uint64_t size);
std::optional<uint64_t> Find7z(Head head, uint64_t size);
// Within the first 64 KB after an MZ stub, as LHA's own search goes.
std::optional<uint64_t> FindLha(Head head, uint64_t size);

// Microsoft cabinets: at the start, or after an MZ stub (a self-extractor)
// the first "MSCF" whose header holds, as cabextract's search finds it.
std::optional<uint64_t> FindCab(Head head, uint64_t size);

bool LooksLikeRar14(Head head, uint64_t size);
// A header whose checksum adds up, or one with the ustar, pax or GNU magic
// whatever its checksum (a damaged tar, which its reader then fails).
bool LooksLikeTar(Head head, uint64_t size);
bool LooksLikeGzip(Head head, uint64_t size);
bool LooksLikeBzip2(Head head, uint64_t size);
bool LooksLikeXz(Head head, uint64_t size);
bool LooksLikeZstd(Head head, uint64_t size);
// LZMA alone (.lzma; LZMA Utils, the LZMA SDK, xz --format=lzma), which
// has no magic: a properties byte below 225, a dictionary of 2^n or
// 2^n + 2^(n-1) bytes from 4 KiB to 1.5 GiB, an uncompressed size unknown
// or at most 2^40, the range coder's first byte 0; and then the first 4 KiB
// decoded (with a 4 KiB dictionary, which is all they can reach) without
// an error, or the whole stream, with only transfer padding after it. A
// file that fails the decoding is no LZMA stream, so a data file that
// happens to begin like one is taken for what it is.
bool LooksLikeLzmaAlone(Head head, uint64_t size);

// Known kinds no reader here takes.
bool LooksLikeAce(Head head, uint64_t size);
bool LooksLikeHa(Head head, uint64_t size);
bool LooksLikeSqz(Head head, uint64_t size);
bool LooksLikeHyp(Head head, uint64_t size);
bool LooksLikeUc2(Head head, uint64_t size);
bool LooksLikeStuffIt(Head head, uint64_t size);
bool LooksLikeCompress(Head head, uint64_t size);

// True when `head` at `offset` holds a level 0-3 LHA header with a method
// of the LHA family; used by FindLha and by the LHA reader.
bool LhaHeaderAt(Head head, uint64_t size, size_t offset);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_COMMON_SIGNATURES_H_
