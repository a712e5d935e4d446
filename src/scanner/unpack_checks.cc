// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/unpack_checks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "dospath/dos_path.h"
#include "formats/zip/central_directory.h"
#include "util/errno_text.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/not_unpacked.h"

namespace tarnove::scanner {

namespace {

// The largest archive whose residue is made from one read of it.
constexpr uint64_t kWholeReadLimit = uint64_t{1} << 20;

}  // namespace

// Turns each entry of the record into a finding. A record that cannot be read gives one finding of
// its own and not an empty list, so it cannot pass for a record with no entries. O_NONBLOCK keeps
// the open from hanging on a FIFO, and O_NOFOLLOW refuses a symlink as the last part of the path.
std::vector<UnpackFinding> ReadUnpackRecord(const std::string& host_path,
                                            const std::string& dos_path) {
  UniqueFd fd = OpenFile(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat info;
  std::string record;
  bool ok = fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    record.resize(static_cast<size_t>(info.st_size));
    ok = record.empty() || ReadFullAt(fd.get(), record.data(), record.size(), 0);
  }
  if (!ok) {
    return {{std::string(kNotUnpackedName) + " (the record cannot be read)", dos_path,
             ErrnoText(errno)}};
  }
  std::vector<UnpackFinding> findings;
  for (const NotUnpacked& entry : ParseNotUnpacked(record)) {
    // A member "A.TXT" with the reason "bad data" gives "(A.TXT)" in the name and "A.TXT bad data"
    // as the detail; without a member, the reason goes in the parentheses and the detail stays
    // empty.
    std::string what = entry.member.empty() ? entry.reason : entry.member;
    findings.push_back({std::string(kNotUnpackedName) + " (" + what + ")",
                        entry.archive.empty() ? dos_path : entry.archive,
                        entry.member.empty() ? "" : entry.member + " " + entry.reason});
  }
  return findings;
}

// Goes by the sizes the central directory declares and unpacks nothing. A size equal to the limit
// passes. No value also means the directory could not be read, so it does not prove that every
// member fits.
std::optional<std::string> OversizedMember(int fd, uint64_t size, uint64_t max_file_size) {
  ArchiveProblem problem;
  std::optional<CentralDirectory> directory = ReadCentralDirectory(fd, size, &problem);
  if (!directory) return std::nullopt;
  for (const CentralEntry& entry : directory->entries) {
    if (entry.uncompressed_size > max_file_size) return DosSafeMemberName(entry.raw_name);
  }
  return std::nullopt;
}

// Copies all but the data of unencrypted members: headers, gaps, the directory and encrypted data.
// For 100 bytes with member data at [30, 50), it keeps [0, 30) and [50, 100), 80 bytes. Use
// *residue_size only when the returned descriptor is valid.
UniqueFd ZipResidue(int fd, uint64_t size, uint64_t* residue_size) {
  ArchiveProblem problem;
  std::optional<CentralDirectory> directory = ReadCentralDirectory(fd, size, &problem);
  if (!directory) return UniqueFd();
  std::vector<std::pair<uint64_t, uint64_t>> unpacked;  // [start, end) of members' data
  for (const CentralEntry& entry : directory->entries) {
    if (entry.IsEncrypted() || entry.compressed_size == 0) continue;
    // Subtracting avoids a sum that could wrap around. With size 100, offset 90 and length 20, 20
    // is more than the 10 bytes left, so the archive is refused.
    if (entry.data_offset > size || entry.compressed_size > size - entry.data_offset) {
      return UniqueFd();
    }
    unpacked.emplace_back(entry.data_offset, entry.data_offset + entry.compressed_size);
  }
  // The directory may list members in another order than their data, and the gap walk below needs
  // ascending starts.
  std::sort(unpacked.begin(), unpacked.end());
  UniqueFd residue(::memfd_create("tarnove-scan-residue", MFD_CLOEXEC));
  if (!residue.valid()) return residue;
  // A small archive, as most uploads are, is read once and its residue
  // written once, not a read and a write for every gap between members.
  std::optional<std::string> whole;
  std::string kept;
  if (size <= kWholeReadLimit) {
    whole.emplace(static_cast<size_t>(size), '\0');
    if (size > 0 && !ReadFullAt(fd, whole->data(), whole->size(), 0)) return UniqueFd();
  }
  uint64_t from = 0;
  *residue_size = 0;
  auto keep = [&](uint64_t end) {
    // Adjacent members leave no gap, which is a success and not a failure.
    if (end <= from) return true;
    if (whole) {
      kept.append(*whole, static_cast<size_t>(from), static_cast<size_t>(end - from));
    } else if (!CopyBytes(fd, from, residue.get(), end - from)) {
      return false;
    }
    *residue_size += end - from;
    return true;
  };
  for (const auto& [start, end] : unpacked) {
    // The reading refuses members that share bytes; a file that changed
    // since is judged whole.
    if (start < from || !keep(start)) return UniqueFd();
    from = end;
  }
  if (!keep(size)) return UniqueFd();
  if (whole && !kept.empty() && !WriteAll(residue.get(), kept)) return UniqueFd();
  return residue;
}

}  // namespace tarnove::scanner
