// SPDX-License-Identifier: GPL-2.0-or-later
// Readers through libarchive (libarchive.so.13, opened on first use): 7z,
// RAR 2.9 to 4 and RAR 5, CAB, tar (ustar, pax, GNU), and the gzip, bzip2,
// xz, Zstandard and LZMA alone streams, decoded by zlib and the project's
// stream decoders (archiver/decode/stream_decoders.h), whose content
// libarchive reads as a tar where it is one. Each reader enables exactly
// its own format, in process. Declared memory beyond kReaderMemoryLimit is
// refused where the headers tell it before decoding: RAR's PPMd model and
// RAR 5's window (rar/rar_scan.h); a stream's dictionary or window is cut
// to what the stream declares it yields and refused past
// kStreamWindowLimit.
#ifndef TARNOVE_FORMATS_LIBARCHIVE_LIBARCHIVE_READER_H_
#define TARNOVE_FORMATS_LIBARCHIVE_LIBARCHIVE_READER_H_

#include <cstdint>
#include <memory>

#include "formats/rar/rar_scan.h"
#include "formats/reader.h"

namespace tarnove::formats {

std::unique_ptr<Reader> Open7z(int fd, uint64_t size, Problem* problem);
std::unique_ptr<Reader> OpenCab(int fd, uint64_t size, Problem* problem);
std::unique_ptr<Reader> OpenTar(int fd, uint64_t size, Problem* problem);
// A stream is an archive of one member, its content, named by the gzip
// header or after the archive's own file name without its last extension;
// but a content that a tar of at least one member accounts for whole
// (after the tar's end nothing but zeros) is read as that tar's members.
// After a tar file's end only transfer padding may follow.
std::unique_ptr<Reader> OpenGzip(int fd, uint64_t size, Problem* problem);
std::unique_ptr<Reader> OpenBzip2(int fd, uint64_t size, Problem* problem);
std::unique_ptr<Reader> OpenXz(int fd, uint64_t size, Problem* problem);
std::unique_ptr<Reader> OpenZstd(int fd, uint64_t size, Problem* problem);
// LZMA alone (.lzma): the 13-byte header, then the LZMA data; after its
// end only transfer padding.
std::unique_ptr<Reader> OpenLzma(int fd, uint64_t size, Problem* problem);

// A RAR archive of packing versions 29 and up, or RAR 5, already walked by
// ScanRar (the scan gives the CRCs and methods libarchive does not).
std::unique_ptr<Reader> OpenRarWithLibarchive(int fd, uint64_t size, const RarScan& scan,
                                              Problem* problem);

// The member name of a bare stream: `file_name`'s base name without its
// last extension ("GAME.TAR.GZ" gives "GAME.TAR", "NOTES" gives "NOTES").
std::string StreamMemberName(const std::string& file_name);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_LIBARCHIVE_LIBARCHIVE_READER_H_
