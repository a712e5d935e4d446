// PKUNZIP -o: flat extraction into one directory. Every output is written
// to a new temporary file relative to the directory's descriptor and then
// linked in under its name without replacing anything, so no stored path
// and no link planted in the directory can send bytes elsewhere.
//
// Nothing the upload holds may escape the virus scan unseen. The door runs
// the wildcard form again and again over the same directory, so a name that
// is already there with the same size and CRC-32 counts as unpacked; but a
// name taken by anything else is never written over, since the file there
// may be the only copy the scanner will see: the member takes the next free
// alias (NAME~1.EXT, ...) and is still scanned as a file. A member that
// cannot be unpacked leaves its archive in the directory as NAME.ZI_ for
// the scanner to judge whole; not being a .ZIP, that copy is neither
// unpacked again nor counted by the door's passes. What is neither
// unpacked nor kept whole goes into the record of what was not unpacked
// (unpack_record.h), which fails the scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "archiver/commands.h"
#include "archiver/unpack_record.h"
#include "formats/zip/zip_archive.h"
#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

constexpr char kTempPrefix[] = ".pkunzip-";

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

// A file being written under a temporary name in the directory; Commit()
// gives it its name unless that name is taken (then it fails with EEXIST).
// Dropped uncommitted, it is removed.
class PendingFile {
 public:
  explicit PendingFile(int dir_fd) : dir_fd_(dir_fd) {
    fd_ = CreateTempFileAt(dir_fd, kTempPrefix, &temp_name_, 0644);
  }
  ~PendingFile() {
    fd_.Reset();
    if (!temp_name_.empty()) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  bool Commit(const std::string& name) {
    fd_.Reset();
    if (::renameat2(dir_fd_, temp_name_.c_str(), dir_fd_, name.c_str(), RENAME_NOREPLACE) != 0) {
      // File systems without RENAME_NOREPLACE still refuse to link over a name.
      if (errno != EINVAL && errno != ENOSYS) return false;
      if (::linkat(dir_fd_, temp_name_.c_str(), dir_fd_, name.c_str(), 0) != 0) return false;
      ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    }
    temp_name_.clear();
    return true;
  }

 private:
  int dir_fd_;
  UniqueFd fd_;
  std::string temp_name_;
};

// The CRC-32 of the first `size` bytes of `fd`; nullopt when it is shorter
// or cannot be read.
std::optional<uint32_t> FileCrc(int fd, uint64_t size, std::vector<char>* buffer) {
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t offset = 0; offset < size;) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer->size(), size - offset));
    if (!ReadFullAt(fd, buffer->data(), chunk, offset)) return std::nullopt;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer->data()), static_cast<uInt>(chunk));
    offset += chunk;
  }
  return static_cast<uint32_t>(crc);
}

enum class Existing { kNone, kSame, kOther };

// What already has `name` in the directory: nothing, a regular file of
// this size and CRC-32, or anything else (links are not followed).
Existing CheckExisting(int dir_fd, const std::string& name, uint64_t size,
                       const std::function<std::optional<uint32_t>()>& crc,
                       std::vector<char>* buffer) {
  UniqueFd fd = OpenFileAt(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid()) return errno == ENOENT ? Existing::kNone : Existing::kOther;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) != size) {
    return Existing::kOther;
  }
  std::optional<uint32_t> wanted = crc();
  std::optional<uint32_t> there = FileCrc(fd.get(), size, buffer);
  return wanted && there && *wanted == *there ? Existing::kSame : Existing::kOther;
}

// Member aliases go up to NAME~9999.EXT, copies of archives kept whole up
// to NAME~999.ZI_: an archive with ten thousand members of one name is no
// longer ordinary.
constexpr int kMaxMemberAlias = 9999;
constexpr int kMaxCopyAlias = 999;

struct Claim;

class Extractor {
 public:
  Extractor(const ArchiverOptions& options, int dir_fd, UnpackRecord* record, std::ostream& out)
      : options_(options), dir_fd_(dir_fd), record_(record), out_(out), buffer_(1 << 16) {}

  // Unpacks the archive open at `fd`, shown as `dos_name`, whose DOS path
  // as given is `dos_path`.
  void Extract(int fd, const std::string& dos_name, const std::string& dos_path);

  // Leaves a copy of the archive at `fd` in the directory as NAME.ZI_ for
  // the members `members` (none: the whole archive); when none can be
  // kept, records them as not unpacked.
  void KeepWhole(int fd, const std::string& dos_name, const std::string& dos_path,
                 const std::string& why, const std::vector<std::string>& members);

  // Records that the archive at `dos_path` was not unpacked at all.
  void NotOpened(const std::string& dos_path, const std::string& why) {
    failed_ = true;
    record_->Add({dos_path, "", why});
  }

  bool limit_reached() const { return limit_reached_; }
  bool failed() const { return failed_; }

 private:
  // The name a member called `name` is written under: the first of NAME,
  // NAME~1.EXT, ... that this command has not written and that the
  // directory holds no other file under; kSame when the directory holds
  // this member's very bytes there, as an earlier pass left them.
  Claim ClaimName(const std::string& name, uint64_t size, uint32_t crc);

  const ArchiverOptions& options_;
  int dir_fd_;
  UnpackRecord* record_;
  std::ostream& out_;
  std::vector<char> buffer_;
  std::set<std::string> names_written_;    // by this command
  std::map<std::string, int> next_alias_;  // per member name: where the search goes on
  uint64_t reserved_ = 0;                  // declared sizes of the members unpacked so far
  bool limit_reached_ = false;
  bool failed_ = false;
};

// A member's name in the directory, settled before anything is written.
struct Claim {
  enum class Kind { kFree, kSame, kNone };
  Kind kind = Kind::kNone;
  std::string name;
};

// Unpacks one member into `dir_fd` under the free name `name`; false with
// *reason set when it could not be, leaving nothing behind.
bool ExtractMember(MemberReader* reader, int fd, const CentralEntry& entry, const std::string& name,
                   int dir_fd, std::string* reason) {
  PendingFile output(dir_fd);
  if (!output.valid()) {
    *reason = "cannot be created: " + ErrnoText(errno);
    return false;
  }
  auto write = [&](std::span<const uint8_t> data, std::string* why) {
    if (WriteAll(output.fd(),
                 std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
      return true;
    }
    *why = "cannot be written: " + ErrnoText(errno);
    return false;
  };
  // On failure no partial file is left for the scanner to pass.
  if (!reader->Read(fd, entry, write, reason)) return false;
  if (!output.Commit(name)) {
    // Settled free a moment ago: something else took it meanwhile.
    *reason = errno == EEXIST ? "lost its name " + name + " to another file"
                              : "cannot be created: " + ErrnoText(errno);
    return false;
  }
  return true;
}

// What the line of an unpacked member says, as the DOS unpacker said it.
const char* UnpackedVerb(uint16_t method) {
  switch (method) {
    case 0:
      return " Extracting: ";
    case 1:
      return "Unshrinking: ";
    case 2:
    case 3:
    case 4:
    case 5:
      return " Unreducing: ";
    case 6:
      return "  Exploding: ";
    case 8:
    case 9:
      return "  Inflating: ";
    default:
      return " Extracting: ";
  }
}

Claim Extractor::ClaimName(const std::string& name, uint64_t size, uint32_t crc) {
  // Numbers below the last one this command gave an alias of `name` were
  // all taken then, and stay so: the search starts past it.
  int& next = next_alias_[name];
  for (int number = next; number <= kMaxMemberAlias; ++number) {
    std::string candidate = number == 0 ? name : NumberedName(name, number);
    if (names_written_.count(candidate) != 0) continue;
    Existing existing = CheckExisting(
        dir_fd_, candidate, size, [&] { return std::optional<uint32_t>(crc); }, &buffer_);
    if (existing == Existing::kOther) continue;
    next = number + 1;
    names_written_.insert(candidate);
    return {existing == Existing::kSame ? Claim::Kind::kSame : Claim::Kind::kFree, candidate};
  }
  next = kMaxMemberAlias + 1;
  return {};
}

void Extractor::Extract(int fd, const std::string& dos_name, const std::string& dos_path) {
  out_ << "Searching ZIP: " << dos_name << "\r\n";
  ArchiveProblem problem;
  std::optional<SoundArchive> archive = OpenSoundArchive(fd, &problem);
  if (!archive) {
    KeepWhole(fd, dos_name, dos_path, problem.reason, {});
    return;
  }
  // Which members are unpacked, and under what name, is settled here in
  // their order, so the outcome is the same on any number of threads.
  const std::vector<CentralEntry>& entries = archive->directory.entries;
  std::vector<std::string> names(entries.size());    // shown
  std::vector<std::string> targets(entries.size());  // written
  std::vector<std::string> reasons(entries.size());
  std::vector<size_t> jobs;
  std::vector<size_t> not_unpacked;  // members left in the archive
  std::string limit_line;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CentralEntry& entry = entries[i];
    if (entry.IsDirectory()) continue;
    names[i] = MemberDisplayName(entry.raw_name);
    if (entry.IsEncrypted()) {
      reasons[i] = "is encrypted";
    } else if (entry.uncompressed_size > options_.unpack_limit - reserved_) {
      limit_line = "PKUNZIP: Unpack limit of " + std::to_string(options_.unpack_limit) +
                   " bytes reached at " + names[i] + "; extraction stopped\r\n";
      limit_reached_ = true;
      for (size_t rest = i; rest < entries.size(); ++rest) {
        if (!entries[rest].IsDirectory()) not_unpacked.push_back(rest);
      }
      break;
    } else {
      reserved_ += entry.uncompressed_size;
      Claim claim = ClaimName(names[i], entry.uncompressed_size, entry.crc);
      targets[i] = claim.name;
      if (claim.kind == Claim::Kind::kNone) {
        reasons[i] = "has no free name (" + NumberedName(names[i], kMaxMemberAlias) +
                     " and all before it are taken)";
      } else if (claim.kind == Claim::Kind::kFree) {
        jobs.push_back(i);
      }
    }
  }
  RunMemberJobs(*archive, jobs.size(), options_.threads, [&](MemberReader* reader, size_t job) {
    size_t i = jobs[job];
    ExtractMember(reader, fd, entries[i], targets[i], dir_fd_, &reasons[i]);
  });

  std::string keep_reason = limit_reached_ ? "was not unpacked whole (unpack limit)" : "";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (names[i].empty()) continue;
    if (!reasons[i].empty()) {
      out_ << "PKUNZIP: Warning! " << names[i] << " " << reasons[i] << "\r\n";
      if (keep_reason.empty()) keep_reason = "holds " + names[i] + ", which " + reasons[i];
      not_unpacked.push_back(i);
    } else if (!targets[i].empty()) {
      out_ << UnpackedVerb(entries[i].method) << targets[i];
      if (targets[i] != names[i]) out_ << " (" << names[i] << ", whose name is taken)";
      if (entries[i].IsSymlink()) out_ << " (a link, written as a file)";
      out_ << "\r\n";
    }
  }
  out_ << limit_line;
  if (keep_reason.empty()) return;
  std::sort(not_unpacked.begin(), not_unpacked.end());
  std::vector<std::string> members;
  for (size_t i : not_unpacked) members.push_back(names[i]);
  KeepWhole(fd, dos_name, dos_path, keep_reason, members);
}

void Extractor::KeepWhole(int fd, const std::string& dos_name, const std::string& dos_path,
                          const std::string& why, const std::vector<std::string>& members) {
  failed_ = true;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0;
  uint64_t size = ok ? static_cast<uint64_t>(info.st_size) : 0;
  std::optional<std::optional<uint32_t>> crc;  // worked out once, when needed
  auto archive_crc = [&] {
    if (!crc) crc = FileCrc(fd, size, &buffer_);
    return *crc;
  };
  std::string kept = KeptArchiveName(dos_name);
  std::string name;
  int error = ok ? EEXIST : errno;
  // A copy from an earlier pass may be there already; any other file of
  // that name stays, and the copy takes a numbered name.
  for (int number = 0; ok && name.empty() && number <= kMaxCopyAlias; ++number) {
    std::string candidate = number == 0 ? kept : NumberedName(kept, number);
    if (names_written_.count(candidate) != 0) continue;
    Existing existing = CheckExisting(dir_fd_, candidate, size, archive_crc, &buffer_);
    if (existing == Existing::kSame) {
      name = candidate;
    } else if (existing == Existing::kNone) {
      PendingFile copy(dir_fd_);
      ok = copy.valid() && CopyBytes(fd, 0, copy.fd(), size);
      if (ok && copy.Commit(candidate)) name = candidate;
      error = errno;
      ok = ok && (!name.empty() || errno == EEXIST);
    }
  }
  if (name.empty()) {
    std::string no_copy = error == EEXIST ? "every name for a copy is taken" : ErrnoText(error);
    out_ << "PKUNZIP: Warning! " << dos_name << " " << why << "; no copy could be kept: " << no_copy
         << "\r\n";
    // Nothing of it will reach the scanner: it fails the scan.
    if (members.empty()) record_->Add({dos_path, "", why + "; no copy could be kept"});
    for (const std::string& member : members) {
      record_->Add({dos_path, member, why + "; no copy could be kept: " + no_copy});
    }
    return;
  }
  names_written_.insert(name);
  out_ << "PKUNZIP: Warning! " << dos_name << " " << why << "; kept whole as " << name
       << " for the scanner\r\n";
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '\\' || directory.back() == '/' ||
      directory.back() == ':') {
    return directory + name;
  }
  return directory + "\\" + name;
}

int ExtractMatching(const std::string& dos_source, const ArchiverOptions& options,
                    Extractor* extractor, std::ostream& out) {
  DosPathParts parts = SplitDosPath(dos_source);
  std::string host_dir = parts.directory.empty() ? "." : options.HostPath(parts.directory);
  UniqueFd source_dir = OpenFile(host_dir, O_RDONLY | O_DIRECTORY);
  int error = source_dir.valid() ? 0 : errno;
  std::optional<std::vector<DosEntry>> view;
  if (source_dir.valid()) view = ReadDosView(host_dir, &error);
  if (!view) {
    out << "PKUNZIP: Warning! " << dos_source << " cannot be searched: " << ErrnoText(error)
        << "\r\n";
    extractor->NotOpened(dos_source, "cannot be searched: " + ErrnoText(error));
    return 1;
  }
  // The archives are those present when the run starts; the ones it
  // unpacks wait for the door's next pass.
  size_t found = 0;
  for (const DosEntry& entry : *view) {
    if (!entry.is_regular || !MatchesWildcard(entry.dos_name, parts.name)) continue;
    ++found;
    // Left whole where it is, for the scanner to judge.
    if (extractor->limit_reached()) {
      out << "PKUNZIP: " << entry.dos_name << " not unpacked: the unpack limit is reached\r\n";
      continue;
    }
    std::string dos_path = JoinPath(parts.directory, entry.dos_name);
    UniqueFd fd = OpenFileAt(source_dir.get(), entry.host_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat info;
    if (fd.valid() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
      fd.Reset();
      errno = EINVAL;  // no longer a file
    }
    if (!fd.valid()) {
      std::string why = "cannot be opened: " + ErrnoText(errno);
      out << "PKUNZIP: Warning! " << entry.dos_name << " " << why << "\r\n";
      extractor->NotOpened(dos_path, why);
      continue;
    }
    extractor->Extract(fd.get(), entry.dos_name, dos_path);
  }
  if (found == 0) {
    out << "PKUNZIP: No archive matches " << dos_source << "\r\n";
    return 1;
  }
  return extractor->failed() ? 1 : 0;
}

int ExtractInto(const std::string& dos_source, const ArchiverOptions& options, Extractor* extractor,
                std::ostream& out) {
  if (IsWildcard(SplitDosPath(dos_source).name)) {
    return ExtractMatching(dos_source, options, extractor, out);
  }
  ArchiveProblem problem;
  UniqueFd fd = OpenArchiveFile(options.HostPath(dos_source), &problem);
  if (!fd.valid()) {
    out << "PKUNZIP: Warning! " << dos_source << " " << problem.reason << "\r\n";
    extractor->NotOpened(dos_source, problem.reason);
    return 1;
  }
  extractor->Extract(fd.get(), SplitDosPath(dos_source).name, dos_source);
  return extractor->failed() ? 1 : 0;
}

}  // namespace

int ExtractArchives(const std::string& dos_source, const std::string& dos_dir,
                    const ArchiverOptions& options, std::ostream& out) {
  UniqueFd dir = OpenFile(options.HostPath(dos_dir), O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) {
    out << "PKUNZIP: Warning! " << dos_dir << " cannot be opened: " << ErrnoText(errno) << "\r\n";
    return 1;
  }
  // Whatever happens from here, the directory does not look clean until
  // the record says what was not unpacked.
  UnpackRecord record(dir.get());
  if (!record.Begin()) {
    out << "PKUNZIP: Warning! " << dos_dir
        << " cannot hold the record of what is not unpacked: " << ErrnoText(errno)
        << "; nothing unpacked\r\n";
    return 1;
  }
  Extractor extractor(options, dir.get(), &record, out);
  int status = ExtractInto(dos_source, options, &extractor, out);
  if (!record.empty()) {
    out << "PKUNZIP: Warning! Some members were neither unpacked nor kept whole; the scan of "
        << dos_dir << " fails\r\n";
  }
  if (!record.Finish()) {
    out << "PKUNZIP: Warning! The record of what is not unpacked in " << dos_dir
        << " cannot be finished: " << ErrnoText(errno) << "; the scan fails\r\n";
    return 1;
  }
  return status;
}

}  // namespace tarnove
