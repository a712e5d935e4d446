// SPDX-License-Identifier: GPL-2.0-or-later
// The archive PKUNZIP -o unpacks is also left, whole, in the directory it
// unpacks into, so that SCAN hands the engine its own bytes as one more
// file (of a ZIP, those its members' data does not fill): a
// self-extractor's stub, the comment, an extra field with a payload are
// then seen raw. It lies there under its DOS name followed by
// ".+" (GAME.ZIP.+), a linked name where the file system allows. No
// member's DOS-safe name holds a "+", so no member can take that name, and
// the DOS view shows it without an extension (GAMEZI~1), so no listing
// counts it as a ZIP and no wildcard pass unpacks it again.
#ifndef TARNOVE_UTIL_ARCHIVE_COPY_H_
#define TARNOVE_UTIL_ARCHIVE_COPY_H_

#include <optional>
#include <string>
#include <string_view>

namespace tarnove {

inline constexpr char kArchiveCopySuffix[] = ".+";

// "GAME.ZIP" -> "GAME.ZIP.+"; `dos_name` upper-cased.
std::string ArchiveCopyName(std::string_view dos_name);

// A file that PKUNZIP -o finds to be no archive at all lies there as
// "GAME.ZIP.+-" (GAMEZI~1.- in the DOS view): nothing of it is unpacked
// beside it, so SCAN judges it as any other file.
std::string PlainCopyName(std::string_view dos_name);

// The DOS name of the archive whose copy is named `host_name` ("GAME.ZIP"
// for "GAME.ZIP.+"); nullopt for every name ArchiveCopyName does not make
// from a name of DOS name characters (upper-case letters, digits,
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ and dots).
std::optional<std::string> ArchiveOfCopy(std::string_view host_name);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_ARCHIVE_COPY_H_
