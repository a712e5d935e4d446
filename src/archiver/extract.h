// SPDX-License-Identifier: GPL-2.0-or-later
// The one extraction of every archive kind, behind PKUNZIP -o and any other
// command that unpacks for the scanner. What it promises the scan of the
// directory it unpacks into:
//
// - The archive itself is left in the directory whole, as ArchiveCopyName
//   of its DOS name (util/archive_copy.h), linked where the file system
//   allows, else copied (counted against the unpack limit), unless the
//   directory already holds that very file.
// - Its kind is told by content, never by name: what formats/identify.h
//   recognises, or a ZIP wherever the ZIP reader finds an end record at the
//   end of the file (after a stub of any kind). Every member is written
//   flat under its DOS-safe name: no stored path is
//   followed, no directory or link is made (a link member becomes a file
//   holding its target's text), nothing is written outside the directory or
//   over anything in it. A name held by another file makes the member take
//   the next free alias (NAME~1.EXT, ...); a file of the name holding the
//   member's very bytes, compared byte for byte, is taken as the member
//   already unpacked (an earlier pass over the same directory).
// - Every member written that is an archive of any kind is unpacked in turn
//   into the same directory by the same rules, down to kMaxNestingDepth
//   archives below the one given.
// - What cannot be unpacked (an unreadable method, encryption, a kind known
//   but unreadable such as ACE, a directory that fails its reading, the
//   unpack limit, nesting deeper than kMaxNestingDepth, a file that cannot
//   be written) goes into the record of what was not unpacked
//   (util/not_unpacked.h), which fails the scan. Nothing is left for the
//   engine to judge whole in its place.
// - A file that is no archive of any kind known is not unpacked; it is
//   scanned as the file it is (itself, or its copy under PlainCopyName).
// - The unpack limit (ArchiverOptions::unpack_limit) is the bytes one call
//   may write, the nested archives and the copy included.
#ifndef TARNOVE_ARCHIVER_EXTRACT_H_
#define TARNOVE_ARCHIVER_EXTRACT_H_

#include <ostream>
#include <string>
#include <string_view>

#include "archiver/commands.h"
#include "formats/identify.h"

namespace tarnove {

// Archives below the one given that are unpacked: the ninth level down
// fails as nested too deep.
inline constexpr int kMaxNestingDepth = 8;

// One archive to unpack.
struct ArchiveFile {
  int fd = -1;           // open for reading, a regular file; not owned
  std::string dos_path;  // as the command was given it: names it in messages and the record
  // True when the directory unpacked into holds this very file already
  // (PKUNZIP -o TARNOVE\*.ZIP TARNOVE): no copy of it is left there.
  bool in_directory = false;
};

// The kind of the file at `fd`, `size` bytes long, as the extraction tells
// it: by its content (formats/identify.h), else a ZIP where the ZIP reader
// finds an end record at its end (after a stub of any kind). Null, with
// *problem set, when it is no archive known here.
const formats::ArchiveKind* ArchiveKindOf(int fd, uint64_t size, formats::Problem* problem);

// Unpacks `archive` into the directory open at `dir_fd` (not owned), whose
// DOS path as given is `dos_dir`, by the rules above. The record of what
// was not unpacked is begun before anything is written and finished after.
// Writes to `out`, for the screen: "Searching KIND: NAME" for each archive
// unpacked, a line per member (" Extracting: NAME", "  Inflating: NAME"
// ..., "   Skipping: NAME (the same file is there)"), and a line starting
// with `program` + ": " for each problem ("PKUNZIP: Warning! NAME is
// encrypted"). Returns 0 when everything was unpacked, 1 when anything was
// not, or the file is no archive.
int ExtractArchiveFile(const ArchiveFile& archive, int dir_fd, const std::string& dos_dir,
                       const ArchiverOptions& options, std::ostream& out,
                       std::string_view program = "PKUNZIP");

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_EXTRACT_H_
