// SPDX-License-Identifier: GPL-2.0-or-later
// PKUNZIP -t: every member's data is read to its end and its CRC compared,
// and the report is written in the lines the door reads:
// "Testing: " + name padded to 12 + " OK", or a "PKUNZIP: Warning! " line
// right after a member's Testing line, or one such line for the archive.
#include <vector>

#include "archiver/commands.h"
#include "formats/zip/zip_archive.h"

namespace tarnove {
namespace {

struct Verdict {
  bool ok = false;
  std::string reason;
};

Verdict TestMember(MemberReader* reader, int fd, const CentralEntry& entry) {
  if (entry.IsEncrypted()) return {false, "is encrypted and cannot be tested"};
  Verdict verdict;
  verdict.ok = reader->Read(fd, entry, nullptr, &verdict.reason);
  return verdict;
}

// Refuses what no extraction could take whole, and what holds nothing.
bool CheckContents(const CentralDirectory& directory, uint64_t unpack_limit,
                   ArchiveProblem* problem) {
  if (directory.entries.empty()) {
    // Nothing in it could be scanned, so it is no upload to pass.
    problem->reason = "holds no members";
    return false;
  }
  uint64_t declared = 0;
  for (const CentralEntry& entry : directory.entries) {
    if (entry.uncompressed_size > unpack_limit - declared) {
      problem->reason =
          "declares more than the unpack limit of " + std::to_string(unpack_limit) + " bytes";
      return false;
    }
    declared += entry.uncompressed_size;
  }
  return true;
}

int ReportMembers(const SoundArchive& archive, const std::string& dos_name, int threads,
                  std::ostream& out) {
  const std::vector<CentralEntry>& entries = archive.directory.entries;
  std::vector<Verdict> verdicts(entries.size());
  RunMemberJobs(archive, entries.size(), threads, [&](MemberReader* reader, size_t i) {
    verdicts[i] = TestMember(reader, archive.fd, entries[i]);
  });
  size_t failed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = MemberDisplayName(entries[i].raw_name);
    if (name.size() < 12) name.resize(12, ' ');
    out << "Testing: " << name;
    if (verdicts[i].ok) {
      out << " OK\r\n";
    } else {
      ++failed;
      out << " FAILED\r\nPKUNZIP: Warning! " << MemberDisplayName(entries[i].raw_name) << " "
          << verdicts[i].reason << "\r\n";
    }
  }
  if (failed == 0) {
    out << "No errors found in " << dos_name << "\r\n";
    return 0;
  }
  out << failed << " of " << entries.size() << " members failed in " << dos_name << "\r\n";
  return 1;
}

}  // namespace

int TestArchive(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out) {
  out << "PKUNZIP  Tarnove archive test\r\n";
  out << "Searching ZIP: " << dos_name << "\r\n";
  ArchiveProblem problem;
  UniqueFd fd = OpenArchiveFile(options.HostPath(dos_name), &problem);
  std::optional<SoundArchive> archive;
  if (fd.valid()) archive = OpenSoundArchive(fd.get(), &problem);
  if (!archive || !CheckContents(archive->directory, options.unpack_limit, &problem)) {
    out << "PKUNZIP: Warning! " << dos_name << " " << problem.reason << "\r\n";
    return 1;
  }
  return ReportMembers(*archive, dos_name, options.threads, out);
}

}  // namespace tarnove
