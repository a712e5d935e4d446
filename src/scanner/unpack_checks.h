// SPDX-License-Identifier: GPL-2.0-or-later
// What SCAN adds to the engine's verdicts so that nothing of an upload
// passes unscanned: the record PKUNZIP -o leaves of what it could not
// unpack (util/not_unpacked.h), and ZIP archives in the tree whose members
// the engine would cut short.
#ifndef TARNOVE_SCANNER_UNPACK_CHECKS_H_
#define TARNOVE_SCANNER_UNPACK_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/fd.h"

namespace tarnove::scanner {

// The file-size limits the engines have unless told otherwise: libclamav's
// default, and the MaxFileSize of the clamd.conf Debian installs.
inline constexpr uint64_t kClamavDefaultMaxFileSize = uint64_t{100} << 20;
inline constexpr uint64_t kClamdDefaultMaxFileSize = uint64_t{25} << 20;

inline constexpr char kFailedTooLarge[] = "Scan.Failed.TooLarge";
inline constexpr char kFailedNothingScanned[] = "Scan.Failed.NothingScanned";

// A line of the report that no engine gave: "Found " + name + " in " +
// dos_path, with `detail` said on standard error.
struct UnpackFinding {
  std::string name;
  std::string dos_path;
  std::string detail;
};

// The findings of the record at `host_path`, whose DOS path is `dos_path`:
// one per entry, "Scan.Failed.NotUnpacked (MEMBER)" in the archive's DOS
// path. A record that cannot be read is one finding too.
std::vector<UnpackFinding> ReadUnpackRecord(const std::string& host_path,
                                            const std::string& dos_path);

// ClamAV reads a member of an archive only up to its file-size limit and
// says nothing of the rest. For a ZIP archive open at `fd` (`size` bytes),
// the DOS-safe name of the first member that declares more than
// `max_file_size` bytes; nullopt for any other file.
std::optional<std::string> OversizedMember(int fd, uint64_t size, uint64_t max_file_size);

// The bytes of the ZIP archive open at `fd` (`size` bytes) that none of
// its members' unpacked bytes hold, in their order in the archive, in a
// file made in memory (*residue_size bytes): the stub, every member's
// local header with its name and extra field and its data descriptor,
// the data of an encrypted member (which is never unpacked), the central
// directory, the Zip64 records, the end record with the comment, and the
// padding. Each member's data is left out, stored or packed: it lies
// unpacked beside the archive. Invalid for a file this reading does not
// take as a ZIP, or when the memory file cannot be made.
UniqueFd ZipResidue(int fd, uint64_t size, uint64_t* residue_size);

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_UNPACK_CHECKS_H_
