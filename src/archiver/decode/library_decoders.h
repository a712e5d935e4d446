// SPDX-License-Identifier: GPL-2.0-or-later
// Methods read through Debian's libraries: 12 bzip2 (libbz2, opened on
// first use), 14 LZMA and 95 xz (liblzma), 93 Zstandard (libzstd), the
// last two linked in statically so the archive module loads neither. Each
// keeps its memory bounded: an LZMA or xz dictionary is cut to the
// member's size (no distance can reach further), and streams that would
// need more than kMemoryLimit are refused with their own reason rather
// than allocated.
#ifndef TARNOVE_ARCHIVER_DECODE_LIBRARY_DECODERS_H_
#define TARNOVE_ARCHIVER_DECODE_LIBRARY_DECODERS_H_

#include <cstdint>
#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

inline constexpr uint64_t kMemoryLimit = uint64_t{32} << 20;
// As the reason after a member's name, under whichever command reads it.
inline constexpr const char* kTooMuchMemory = "needs more memory than the unpack allows";

// Null when libbz2 cannot be opened (it is opened on first use).
std::unique_ptr<Decoder> MakeBzip2Decoder(uint64_t uncompressed_size);
// `flags` bit 1 says the stream ends with an end marker; the stream ends at
// the marker or at the declared size, whichever comes first, either way.
std::unique_ptr<Decoder> MakeLzmaDecoder(uint16_t flags, uint64_t uncompressed_size);
std::unique_ptr<Decoder> MakeZstdDecoder(uint64_t uncompressed_size);
std::unique_ptr<Decoder> MakeXzDecoder(uint64_t uncompressed_size);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_LIBRARY_DECODERS_H_
