// PKUNZIP -o: flat extraction into one directory. Every output is created
// relative to the directory's descriptor with O_EXCL and O_NOFOLLOW, so no
// stored path and no link planted in the directory can send bytes
// elsewhere. Nothing the upload holds may escape the virus scan unseen:
// a name that is taken gets a numbered alias instead of replacing the
// earlier file, and an archive that cannot be unpacked whole is left as a
// copy under NAME.ZI_ for the scanner to judge, which the door's deletion
// of DIR\*.zip does not remove.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <tuple>
#include <vector>

#include "archiver/commands.h"
#include "archiver/zip_archive.h"

namespace tarnove {
namespace {

constexpr size_t kCopyBuffer = 256 * 1024;
// Archives found among the files that the wildcard run itself unpacked are
// unpacked too, down to this depth; deeper ones are kept whole.
constexpr int kMaxNesting = 16;
constexpr int kMaxAliases = 9999;

bool IsWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// NESTED.ZIP -> NESTED.ZI_; a name without an extension gets "._".
std::string KeptArchiveName(const std::string& dos_name) {
  std::string name = DosSafeMemberName(dos_name);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "._";
  if (dot + 1 == name.size()) return name + "_";
  name.back() = '_';
  return name;
}

// README.TXT -> README~1.TXT; an 8.3 name stays one.
std::string NumberedName(const std::string& name, int number) {
  size_t dot = name.rfind('.');
  if (dot == 0) dot = std::string::npos;
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  std::string suffix = "~" + std::to_string(number);
  if (IsValid83Name(name) && base.size() + suffix.size() > 8) base.resize(8 - suffix.size());
  return base + suffix + extension;
}

// A new file named `name`, or its first free alias; an existing entry is
// never replaced and never followed.
UniqueFd CreateNewFile(int dir_fd, const std::string& name, std::string* created) {
  for (int number = 0; number <= kMaxAliases; ++number) {
    std::string candidate = number == 0 ? name : NumberedName(name, number);
    UniqueFd fd = OpenFileAt(dir_fd, candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd.valid()) {
      *created = candidate;
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return UniqueFd();
}

class Extractor {
 public:
  Extractor(const ArchiverOptions& options, int dir_fd, std::ostream& out)
      : options_(options), dir_fd_(dir_fd), out_(out) {}

  // Unpacks the archive open at `fd`, shown as `dos_name`.
  void Extract(int fd, const std::string& dos_name);

  // Leaves a copy of the archive at `fd` in the directory as NAME.ZI_.
  void KeepWhole(int fd, const std::string& dos_name, const std::string& why);

  bool limit_reached() const { return limit_reached_; }
  bool failed() const { return failed_; }

 private:
  // Unpacks one member; false with *reason set when it could not be.
  bool ExtractMember(zip_t* zip, size_t index, const CentralEntry& entry, std::string* reason);

  const ArchiverOptions& options_;
  int dir_fd_;
  std::ostream& out_;
  uint64_t written_ = 0;
  bool limit_reached_ = false;
  bool failed_ = false;
  std::vector<char> buffer_ = std::vector<char>(kCopyBuffer);
};

void Extractor::Extract(int fd, const std::string& dos_name) {
  out_ << "Searching ZIP: " << dos_name << "\r\n";
  ArchiveProblem problem;
  std::optional<SoundArchive> archive = OpenSoundArchive(fd, &problem);
  if (!archive) {
    KeepWhole(fd, dos_name, problem.reason);
    return;
  }
  bool keep = false;
  std::string keep_reason;
  const std::vector<CentralEntry>& entries = archive->directory.entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CentralEntry& entry = entries[i];
    if (entry.IsDirectory()) continue;
    std::string name = MemberDisplayName(entry.raw_name);
    std::string reason;
    if (entry.uncompressed_size > options_.unpack_limit - written_) {
      out_ << "PKUNZIP: Unpack limit of " << options_.unpack_limit << " bytes reached at " << name
           << "; extraction stopped\r\n";
      limit_reached_ = true;
      keep = true;
      keep_reason = "was not unpacked whole (unpack limit)";
      break;
    }
    if (!ExtractMember(archive->zip.get(), i, entry, &reason)) {
      out_ << "PKUNZIP: Warning! " << name << " " << reason << "\r\n";
      if (!keep) keep_reason = "holds " + name + ", which " + reason;
      keep = true;
    }
  }
  if (keep) KeepWhole(fd, dos_name, keep_reason);
}

bool Extractor::ExtractMember(zip_t* zip, size_t index, const CentralEntry& entry,
                              std::string* reason) {
  if (entry.IsEncrypted()) {
    *reason = "is encrypted";
    return false;
  }
  if (!zip_compression_method_supported(entry.method, 0)) {
    *reason = "is packed with method " + std::to_string(entry.method) + ", which cannot be read";
    return false;
  }
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  if (file == nullptr) {
    *reason = MemberErrorReason(zip_get_error(zip));
    zip_error_clear(zip);
    return false;
  }
  std::string name = MemberDisplayName(entry.raw_name);
  std::string created;
  UniqueFd output = CreateNewFile(dir_fd_, name, &created);
  if (!output.valid()) {
    *reason = "cannot be created: " + ErrnoText(errno);
    zip_fclose(file);
    return false;
  }
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer_.data(), buffer_.size());
    if (n < 0) {
      *reason = MemberErrorReason(zip_file_get_error(file));
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > entry.uncompressed_size) {
      *reason = "yields more data than it declares";
      ok = false;
      break;
    }
    if (!WriteAll(output.get(), std::string_view(buffer_.data(), static_cast<size_t>(n)))) {
      *reason = "cannot be written: " + ErrnoText(errno);
      ok = false;
      break;
    }
  }
  zip_fclose(file);
  if (ok && total != entry.uncompressed_size) {
    *reason = "yields less data than it declares";
    ok = false;
  }
  output.Reset();
  if (!ok) {
    // No partial file is left for the scanner to pass.
    ::unlinkat(dir_fd_, created.c_str(), 0);
    return false;
  }
  written_ += total;
  out_ << (entry.method == 0 ? " Extracting: " : "  Inflating: ") << created;
  if (created != name) out_ << " (" << name << " is taken)";
  if (entry.IsSymlink()) out_ << " (a link, written as a file)";
  out_ << "\r\n";
  return true;
}

void Extractor::KeepWhole(int fd, const std::string& dos_name, const std::string& why) {
  failed_ = true;
  std::string created;
  struct stat info;
  UniqueFd copy = CreateNewFile(dir_fd_, KeptArchiveName(dos_name), &created);
  bool ok = copy.valid() && ::fstat(fd, &info) == 0 &&
            CopyBytes(fd, 0, copy.get(), static_cast<uint64_t>(info.st_size));
  if (!ok) {
    int error = errno;
    if (copy.valid()) ::unlinkat(dir_fd_, created.c_str(), 0);
    out_ << "PKUNZIP: Warning! " << dos_name << " " << why
         << "; no copy could be kept: " << ErrnoText(error) << "\r\n";
    return;
  }
  out_ << "PKUNZIP: Warning! " << dos_name << " " << why << "; kept whole as " << created
       << " for the scanner\r\n";
}

// What identifies one file across listings, even when a name is reused.
using FileIdentity = std::tuple<dev_t, ino_t, time_t, long>;

int ExtractMatching(const std::string& dos_source, const ArchiverOptions& options,
                    Extractor* extractor, std::ostream& out) {
  DosPathParts parts = SplitDosPath(dos_source);
  std::string host_dir =
      parts.directory.empty() ? "." : ToHostPath(parts.directory, options.drives);
  UniqueFd source_dir = OpenFile(host_dir, O_RDONLY | O_DIRECTORY);
  if (!source_dir.valid()) {
    out << "PKUNZIP: Warning! " << dos_source << " cannot be searched: " << ErrnoText(errno)
        << "\r\n";
    return 1;
  }
  std::set<FileIdentity> seen;
  size_t found = 0;
  // The door deletes DIR\*.zip after this run, so archives that this run
  // unpacks are unpacked in the same run, one depth at a time.
  for (int depth = 1;; ++depth) {
    int error = 0;
    std::optional<std::vector<DosEntry>> view = ReadDosView(host_dir, &error);
    if (!view) {
      out << "PKUNZIP: Warning! " << dos_source << " cannot be searched: " << ErrnoText(error)
          << "\r\n";
      return 1;
    }
    bool any = false;
    for (const DosEntry& entry : *view) {
      if (!entry.is_regular || !MatchesWildcard(entry.dos_name, parts.name)) continue;
      UniqueFd fd = OpenFileAt(source_dir.get(), entry.host_name, O_RDONLY | O_NOFOLLOW);
      struct stat info;
      if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      FileIdentity identity{info.st_dev, info.st_ino, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
      if (!seen.insert(identity).second) continue;
      any = true;
      ++found;
      if (extractor->limit_reached()) {
        extractor->KeepWhole(fd.get(), entry.dos_name, "was not unpacked (unpack limit)");
      } else if (depth > kMaxNesting) {
        extractor->KeepWhole(fd.get(), entry.dos_name, "is nested too deep to unpack");
      } else {
        extractor->Extract(fd.get(), entry.dos_name);
      }
    }
    if (!any) break;
  }
  if (found == 0) {
    out << "PKUNZIP: No archive matches " << dos_source << "\r\n";
    return 1;
  }
  return extractor->failed() ? 1 : 0;
}

}  // namespace

int ExtractArchives(const std::string& dos_source, const std::string& dos_dir,
                    const ArchiverOptions& options, std::ostream& out) {
  UniqueFd dir = OpenFile(ToHostPath(dos_dir, options.drives), O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) {
    out << "PKUNZIP: Warning! " << dos_dir << " cannot be opened: " << ErrnoText(errno) << "\r\n";
    return 1;
  }
  Extractor extractor(options, dir.get(), out);
  if (IsWildcard(SplitDosPath(dos_source).name)) {
    return ExtractMatching(dos_source, options, &extractor, out);
  }
  ArchiveProblem problem;
  UniqueFd fd = OpenArchiveFile(dos_source, options.drives, &problem);
  if (!fd.valid()) {
    out << "PKUNZIP: Warning! " << dos_source << " " << problem.reason << "\r\n";
    return 1;
  }
  extractor.Extract(fd.get(), SplitDosPath(dos_source).name);
  return extractor.failed() ? 1 : 0;
}

}  // namespace tarnove
