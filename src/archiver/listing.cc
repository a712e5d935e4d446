// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/listing.h"

#include <cstdio>

#include "archiver/commands.h"
#include "formats/zip/zip_archive.h"

namespace tarnove {
namespace {

// Builds a fixed-column text table from the central directory of a ZIP archive. ListArchive opens
// the archive and writes either the finished listing or a two-line warning; FormatListing makes
// one line per entry and sums the sizes for the last line. Fields are padded to set widths, so
// changing one width shifts what follows it and must be matched in these headings and in the total
// line.
constexpr char kHeader[] =
    " Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n"
    " ------  ------   ----- -----   ----    ----   -------- ----  ----\r\n";
constexpr char kTotalRule[] =
    " ------          ------  ---                                  -------\r\n";

std::string RightAligned(const std::string& text, size_t width) {
  // Text already at full width comes back whole; the test also keeps width - text.size() from
  // wrapping round.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The share saved by packing, "  4%", kept within -99..100 so it never
// reaches the compressed size's column.
std::string FormatRatio(uint64_t size, uint64_t packed) {
  long ratio = 0;
  if (size > 0) {
    // 174144 packed to 167277 saves 3.94, shown as 4%; a packed size above the original gives a
    // negative share.
    long double saved = 100.0L - 100.0L * static_cast<long double>(packed) / size;
    ratio = saved >= 0 ? static_cast<long>(saved + 0.5L) : -static_cast<long>(-saved + 0.5L);
  }
  if (ratio < -99) ratio = -99;
  if (ratio > 100) ratio = 100;
  char text[8];
  std::snprintf(text, sizeof text, "%4ld%%", ratio);
  return text;
}

std::string FormatAttributes(const CentralEntry& entry) {
  uint32_t dos = entry.external_attributes & 0xff;
  std::string text = "---";
  if (dos & 0x01) text[0] = 'r';
  if (dos & 0x02) text[1] = 'h';
  if (dos & 0x04) text[2] = 's';
  return text;
}

}  // namespace

std::string FormatSizeField(uint64_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() <= width) return RightAligned(digits, width);
  static const char kUnits[] = "KMGTP";
  uint64_t unit = 1;
  // Each unit is tried only when the one before is too wide, and the division drops the remainder:
  // in 7 columns 1000000000 fails as 1000000K and becomes 1000M.
  for (const char* letter = kUnits; *letter != '\0'; ++letter) {
    unit *= 1000;
    std::string scaled = std::to_string(value / unit) + *letter;
    if (scaled.size() <= width) return RightAligned(scaled, width);
  }
  return std::string(width, '9');  // unreachable for 64-bit values and width >= 6
}

std::string MethodName(const CentralEntry& entry) {
  // PKUNZIP -v names the deflate option the flags record.
  std::string name = entry.method == 8 ? std::string("Deflat") + "NXFS"[(entry.flags >> 1) & 3]
                                       : ZipMethodName(entry.method);
  // Pads or cuts to the column width: Unk65535 becomes Unk6553.
  name.resize(7, ' ');
  return name;
}

std::string FormatMemberLine(const CentralEntry& entry) {
  char stamp[32];
  // The year counts from 1980, so 22 prints as 02, and the seconds are dropped. Values are not
  // range-checked: month 0 prints as 00.
  std::snprintf(stamp, sizeof stamp, "%02u-%02u-%02u  %02u:%02u",
                static_cast<unsigned>((entry.dos_date >> 5) & 0x0f),
                static_cast<unsigned>(entry.dos_date & 0x1f),
                static_cast<unsigned>((1980 + (entry.dos_date >> 9)) % 100),
                static_cast<unsigned>(entry.dos_time >> 11),
                static_cast<unsigned>((entry.dos_time >> 5) & 0x3f));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(entry.crc));
  return FormatSizeField(entry.uncompressed_size, 7) + "  " + MethodName(entry) + " " +
         FormatSizeField(entry.compressed_size, 6) +
         FormatRatio(entry.uncompressed_size, entry.compressed_size) + "  " + stamp + "  " + crc +
         " " + FormatAttributes(entry) + "  " + MemberDisplayName(entry.raw_name);
}

std::string FormatListing(const std::string& dos_name, const CentralDirectory& directory) {
  std::string text = "Searching ZIP: " + dos_name + "\r\n\r\n" + kHeader;
  uint64_t size = 0;
  uint64_t packed = 0;
  for (const CentralEntry& entry : directory.entries) {
    text += FormatMemberLine(entry) + "\r\n";
    // Totals saturate rather than wrap, so they never read smaller.
    size =
        entry.uncompressed_size > UINT64_MAX - size ? UINT64_MAX : size + entry.uncompressed_size;
    packed =
        entry.compressed_size > UINT64_MAX - packed ? UINT64_MAX : packed + entry.compressed_size;
  }
  text += kTotalRule;
  // The gaps set both totals under their member columns: 7 + 10 puts the packed size at column 18,
  // as 7 + 2 + 7 + 1 does in a member line.
  text += FormatSizeField(size, 7) + std::string(10, ' ') + FormatSizeField(packed, 6) +
          FormatRatio(size, packed) + std::string(34, ' ') +
          FormatSizeField(directory.entries.size(), 7) + "\r\n";
  return text;
}

int ListArchive(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out) {
  ArchiveProblem problem;
  UniqueFd fd = OpenArchiveFile(options.HostPath(dos_name), &problem);
  std::optional<SoundArchive> archive;
  if (fd.valid()) archive = OpenSoundArchive(fd.get(), &problem);
  // Empty when either step failed, with the reason in problem. Nothing has been written yet, so a
  // failure prints no table.
  if (!archive) {
    out << "Searching ZIP: " << dos_name << "\r\n";
    out << "PKUNZIP: Warning! " << dos_name << " " << problem.reason << "\r\n";
    return 1;
  }
  out << FormatListing(dos_name, archive->directory);
  return 0;
}

}  // namespace tarnove
