#include "scanner/unpack_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "dospath/dos_path.h"
#include "formats/zip/central_directory.h"
#include "util/errno_text.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/not_unpacked.h"

namespace tarnove::scanner {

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
    std::string what = entry.member.empty() ? entry.reason : entry.member;
    findings.push_back({std::string(kNotUnpackedName) + " (" + what + ")",
                        entry.archive.empty() ? dos_path : entry.archive,
                        entry.member.empty() ? "" : entry.member + " " + entry.reason});
  }
  return findings;
}

std::optional<std::string> OversizedMember(int fd, uint64_t size, uint64_t max_file_size) {
  ArchiveProblem problem;
  std::optional<CentralDirectory> directory = ReadCentralDirectory(fd, size, &problem);
  if (!directory) return std::nullopt;
  for (const CentralEntry& entry : directory->entries) {
    if (entry.uncompressed_size > max_file_size) return DosSafeMemberName(entry.raw_name);
  }
  return std::nullopt;
}

}  // namespace tarnove::scanner
