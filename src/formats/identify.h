// SPDX-License-Identifier: GPL-2.0-or-later
// Which kind of archive a file is, told by its content, never by its name:
// one table of every kind known, how each is recognised from the file's
// first bytes and size, and the reader that opens it. A kind that is known
// but has no reader fails closed with its own reason, so that it is never
// passed to the scanner whole as if it had been unpacked.
#ifndef TARNOVE_FORMATS_IDENTIFY_H_
#define TARNOVE_FORMATS_IDENTIFY_H_

#include <cstdint>
#include <span>
#include <string>

#include "formats/common/signatures.h"
#include "formats/reader.h"

namespace tarnove::formats {

struct ArchiveKind {
  // For messages and listings: "ZIP", "RAR", "7z", "gzip", "ACE".
  const char* name;
  // True when `head` (the file's first kHeadBytes, or all of a shorter
  // file) and the file's `size` are of this kind.
  bool (*recognise)(std::span<const uint8_t> head, uint64_t size);
  // The kind's reader; null for the kinds known but unreadable. ZIP's is
  // zip/zip_reader.h, which also reads members on several threads.
  OpenFunction open;
  // Non-null for a kind no reader takes: the reason after the archive's
  // name, "is an ACE archive, which cannot be read".
  const char* unreadable;
};

// Every kind, in the order they are tried: the first that recognises a
// file names it.
std::span<const ArchiveKind> ArchiveKinds();

// The kind of the file whose first bytes are `head`, or null when it is no
// archive known here.
const ArchiveKind* IdentifyArchive(std::span<const uint8_t> head, uint64_t size);

// Reads the first bytes of `fd` (`size` bytes long) and identifies them.
// Null, with *problem set (kIo, or kNotArchive with "is not an archive"),
// when the file cannot be read or is of no kind known here.
const ArchiveKind* IdentifyArchiveFile(int fd, uint64_t size, Problem* problem);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_IDENTIFY_H_
