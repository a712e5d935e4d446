// PKUNZIP -t: every member's data is read to its end, which is where libzip
// compares the CRC, and the report is written in the lines the door reads:
// "Testing: " + name padded to 12 + " OK", or a "PKUNZIP: Warning! " line
// right after a member's Testing line, or one such line for the archive.
#include <vector>

#include "archiver/commands.h"
#include "archiver/zip_archive.h"

namespace tarnove {
namespace {

struct Verdict {
  bool ok = false;
  std::string reason;
};

Verdict TestMember(zip_t* zip, size_t index, const CentralEntry& entry, std::vector<char>* buffer) {
  if (entry.IsEncrypted()) return {false, "is encrypted and cannot be tested"};
  if (!zip_compression_method_supported(entry.method, 0)) {
    return {false,
            "is packed with method " + std::to_string(entry.method) + ", which cannot be read"};
  }
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  if (file == nullptr) {
    Verdict verdict{false, MemberErrorReason(zip_get_error(zip))};
    zip_error_clear(zip);
    return verdict;
  }
  Verdict verdict{true, ""};
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer->data(), buffer->size());
    if (n < 0) {
      verdict = {false, MemberErrorReason(zip_file_get_error(file))};
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // libzip would only notice at the very end, after inflating whatever a
    // lying size hides.
    if (total > entry.uncompressed_size) {
      verdict = {false, "yields more data than it declares"};
      break;
    }
  }
  zip_fclose(file);
  if (verdict.ok && total != entry.uncompressed_size) {
    verdict = {false, "yields less data than it declares"};
  }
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
  RunMemberJobs(archive, entries.size(), threads,
                [&](zip_t* zip, size_t i, std::vector<char>* buffer) {
                  verdicts[i] = TestMember(zip, i, entries[i], buffer);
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
  out << "PKUNZIP  Tarnove archive test on libzip " << zip_libzip_version() << "\r\n";
  out << "Searching ZIP: " << dos_name << "\r\n";
  ArchiveProblem problem;
  UniqueFd fd = OpenArchiveFile(dos_name, options.drives, &problem);
  std::optional<SoundArchive> archive;
  if (fd.valid()) archive = OpenSoundArchive(fd.get(), &problem);
  if (!archive || !CheckContents(archive->directory, options.unpack_limit, &problem)) {
    out << "PKUNZIP: Warning! " << dos_name << " " << problem.reason << "\r\n";
    return 1;
  }
  return ReportMembers(*archive, dos_name, options.threads, out);
}

}  // namespace tarnove
