// SPDX-License-Identifier: GPL-2.0-or-later
// Decoders of whole compressed streams, as a file or a member holds them:
// xz (liblzma, block by block), Zstandard (libzstd, frame by frame), bzip2
// (libbz2, opened on first use) and raw LZMA ("LZMA alone", the .lzma of
// LZMA Utils and `xz --format=lzma`). Each cuts every dictionary or window
// to what the stream can still yield where that is declared (no distance
// reaches past it) and refuses, before allocating it, one that even so
// passes StreamLimits::window: "needs more memory than the unpack allows".
#ifndef TARNOVE_ARCHIVER_DECODE_STREAM_DECODERS_H_
#define TARNOVE_ARCHIVER_DECODE_STREAM_DECODERS_H_

#include <cstdint>
#include <memory>

#include "archiver/decode/decoder.h"

namespace tarnove::decode {

struct StreamLimits {
  // The most the stream yields, as its container declares it (a ZIP
  // member's size, an xz file's index): dictionaries are cut to it.
  uint64_t size = UINT64_MAX;
  // Output stops here with kEnd, as at a ZIP member's declared size; for a
  // whole file, UINT64_MAX, so that the stream's end is checked too.
  uint64_t stop = UINT64_MAX;
  // The largest dictionary or window decoded, after the cut.
  uint64_t window = 0;
  // A file: streams (xz, bzip2) or frames (Zstandard) follow one another,
  // with xz's stream padding between them, and the decoder ends only where
  // the input does. Otherwise the first stream's end is the end.
  bool concatenated = false;
};

// xz: every stream and block header, block check, index and footer
// checked, as xz -t checks them.
std::unique_ptr<Decoder> MakeXzStreamDecoder(const StreamLimits& limits);

// Zstandard: frames and skippable frames; each frame's window is cut to
// its declared content size.
std::unique_ptr<Decoder> MakeZstdStreamDecoder(const StreamLimits& limits);

// bzip2 (its blocks are at most 900 kB; limits.window is not consulted).
// Concatenated streams (pbzip2's) are read in turn; other bytes after the
// last are left unread, as bzip2 -d leaves them. Null when libbz2 cannot
// be opened.
std::unique_ptr<Decoder> MakeBzip2StreamDecoder(const StreamLimits& limits);

// The 13-byte header of an LZMA alone stream: the properties byte, the
// dictionary size, the uncompressed size (kLzmaUnknownSize: unknown, so
// the stream ends with an end marker).
inline constexpr uint64_t kLzmaUnknownSize = ~uint64_t{0};
inline constexpr size_t kLzmaAloneHeaderSize = 13;
struct LzmaAloneHeader {
  uint8_t properties = 0;
  uint32_t dictionary = 0;
  uint64_t size = kLzmaUnknownSize;
};
LzmaAloneHeader ParseLzmaAloneHeader(const uint8_t* header);

// LZMA alone: the header, then the LZMA data, ended by the declared size
// or the end marker (after the size too, as xz takes it). The stream's end
// is kEnd; bytes after it are the caller's. `dictionary_cap` (0 for none)
// cuts the dictionary further, for a decoder that reads no further than
// that many bytes (the output then holds no farther reach).
std::unique_ptr<Decoder> MakeLzmaAloneDecoder(const StreamLimits& limits,
                                              uint64_t dictionary_cap = 0);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_STREAM_DECODERS_H_
