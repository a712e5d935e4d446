// SPDX-License-Identifier: GPL-2.0-or-later
// Flat extraction into one directory, recursive over every archive kind.
// Every output is written to a new temporary file relative to the
// directory's descriptor and then linked in under its name without
// replacing anything, so no stored path and no link planted in the
// directory can send bytes elsewhere.
//
// Nothing the upload holds may escape the virus scan unseen. A name taken
// by anything else is never written over, since the file there may be the
// only copy the scanner will see: the member takes the next free alias
// (NAME~1.EXT, ...) and is still scanned as a file. The door runs the
// wildcard form again over the same directory, so a name that already
// holds the member's very bytes counts as unpacked; the bytes are compared,
// not the CRC-32, which an archive can forge. A member or an archive that
// cannot be unpacked goes into the record of what was not unpacked
// (unpack_record.h), which fails the scan: the engine is never handed an
// archive whole in its place, since it may read less of it than we do.
#include "archiver/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "archiver/unpack_record.h"
#include "formats/identify.h"
#include "formats/zip/zip_reader.h"
#include "util/archive_copy.h"
#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

using formats::ArchiveKind;
using formats::Member;
using formats::Problem;

constexpr char kTempPrefix[] = ".pkunzip-";

bool IsWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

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

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '\\' || directory.back() == '/' ||
      directory.back() == ':') {
    return directory + name;
  }
  return directory + "\\" + name;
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
  const std::string& temp_name() const { return temp_name_; }
  // Written: the descriptor goes, so that thousands of members waiting for
  // their names hold no descriptors.
  void Close() { fd_.Reset(); }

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

// Whether the first `size` bytes of `a` and `b` are the same; false when
// either is shorter or cannot be read.
bool SameBytes(int a, int b, uint64_t size, std::vector<char>* buffer) {
  const size_t half = buffer->size() / 2;
  for (uint64_t offset = 0; offset < size;) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(half, size - offset));
    if (!ReadFullAt(a, buffer->data(), chunk, offset) ||
        !ReadFullAt(b, buffer->data() + half, chunk, offset) ||
        std::memcmp(buffer->data(), buffer->data() + half, chunk) != 0) {
      return false;
    }
    offset += chunk;
  }
  return true;
}

// What the line of an unpacked ZIP member says, as the DOS unpacker said it.
const char* ZipVerb(uint16_t method) {
  switch (method) {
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

// The kind of the file at `fd`, `size` bytes long: what its content says
// (formats/identify.h), else ZIP where the ZIP reader finds an end record
// at its end, as it does after a stub of any kind (PKUNZIP -t passes such
// an archive, and ClamAV finds one inside any file). Null, with *problem
// set, when it is no archive known here.
const ArchiveKind* KindOf(int fd, uint64_t size, Problem* problem) {
  const ArchiveKind* kind = formats::IdentifyArchiveFile(fd, size, problem);
  if (kind != nullptr || problem->fault != formats::Fault::kNotArchive) return kind;
  ArchiveProblem zip_problem;
  if (!ReadEndRecord(fd, size, &zip_problem) && zip_problem.fault == ArchiveFault::kNotZip) {
    return nullptr;
  }
  // The ZIP reader says why, when it cannot read it.
  for (const ArchiveKind& zip : formats::ArchiveKinds()) {
    if (zip.open == &formats::OpenZip) return &zip;
  }
  return nullptr;
}

// Member aliases go up to NAME~9999.EXT: an archive with ten thousand
// members of one name is no longer ordinary.
constexpr int kMaxMemberAlias = 9999;

// One command's unpacking into one directory: the names it has written,
// the bytes it has spent of the unpack limit and the archives it has
// unpacked are shared by every archive it meets, nested ones included.
class Extractor {
 public:
  Extractor(const ArchiverOptions& options, int dir_fd, std::string dos_dir,
            std::string_view program, UnpackRecord* record, std::ostream& out)
      : options_(options),
        dir_fd_(dir_fd),
        dos_dir_(std::move(dos_dir)),
        program_(program),
        record_(record),
        out_(out),
        buffer_(1 << 17) {}

  // Leaves `archive` in the directory for the scanner and unpacks it.
  void ExtractUpload(const ArchiveFile& archive);

  // Records that the archive at `dos_path` was not unpacked at all.
  void NotUnpacked(const std::string& dos_path, const std::string& why) { Fail(dos_path, "", why); }

  bool limit_reached() const { return limit_reached_; }
  bool failed() const { return failed_; }

 private:
  // A member decoded, waiting for its name.
  struct Decoded {
    std::unique_ptr<PendingFile> file;
    uint64_t size = 0;
  };

  void Fail(const std::string& archive, const std::string& member, const std::string& why) {
    failed_ = true;
    record_->Add({archive, member, why});
  }
  void Warn(const std::string& name, const std::string& why) {
    out_ << program_ << ": Warning! " << name << " " << why << "\r\n";
  }
  std::string LimitText() const {
    return "the unpack limit of " + std::to_string(options_.unpack_limit) + " bytes is reached";
  }

  // Links or copies the archive at `fd` into the directory as `name`.
  void KeepForScanner(int fd, const struct stat& info, const std::string& shown,
                      const std::string& dos_path, const std::string& name);
  // Unpacks the archive at `fd` of kind `kind`, `depth` archives below the
  // one the command was given, then every archive among its members.
  void ExtractArchive(int fd, uint64_t size, const ArchiveKind& kind, const std::string& shown,
                      const std::string& dos_path, int depth);
  // Writes the members of `reader`; the names of the files that hold them
  // go into *files, in the members' order.
  void ExtractMembers(formats::Reader& reader, formats::ZipReader* zip, const std::string& dos_path,
                      std::vector<std::string>* files);
  // Decodes member `index` through `read` into a new temporary file;
  // `budget` is what it may write when its size is not declared.
  bool Decode(const std::function<bool(const formats::Sink&, std::string*)>& read, uint64_t budget,
              Decoded* decoded, std::string* reason);
  // Gives a decoded member its name: "" with *reason set when it gets none.
  std::string Settle(const std::string& name, Decoded* decoded, bool* same, std::string* reason);

  const ArchiverOptions& options_;
  int dir_fd_;
  std::string dos_dir_;
  std::string_view program_;
  UnpackRecord* record_;
  std::ostream& out_;
  std::vector<char> buffer_;
  std::set<std::string> names_written_;         // by this command
  std::map<std::string, int> next_alias_;       // per member name: where the search goes on
  std::set<std::pair<dev_t, ino_t>> unpacked_;  // archives this command has unpacked
  uint64_t reserved_ = 0;                       // bytes of the unpack limit spent or promised
  bool limit_reached_ = false;
  bool failed_ = false;
};

void Extractor::ExtractUpload(const ArchiveFile& archive) {
  const std::string shown = SplitDosPath(archive.dos_path).name;
  struct stat info;
  if (::fstat(archive.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::string why = "cannot be read: " + ErrnoText(errno == 0 ? EINVAL : errno);
    Warn(shown, why);
    NotUnpacked(archive.dos_path, why);
    return;
  }
  // Met already as a member of an archive this command unpacked.
  if (!unpacked_.insert({info.st_dev, info.st_ino}).second) return;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  Problem problem;
  const ArchiveKind* kind = KindOf(archive.fd, size, &problem);
  if (!archive.in_directory) {
    KeepForScanner(archive.fd, info, shown, archive.dos_path,
                   kind != nullptr ? ArchiveCopyName(shown) : PlainCopyName(shown));
  }
  if (kind == nullptr) {
    Warn(shown, problem.reason);
    failed_ = true;
    // No archive at all: nothing in it to unpack, and the file itself is
    // in the directory for the scanner.
    if (problem.fault != formats::Fault::kNotArchive) NotUnpacked(archive.dos_path, problem.reason);
    return;
  }
  ExtractArchive(archive.fd, size, *kind, shown, archive.dos_path, 0);
}

void Extractor::KeepForScanner(int fd, const struct stat& info, const std::string& shown,
                               const std::string& dos_path, const std::string& name) {
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The very file, by a link through its descriptor: nothing is written,
  // and it is the file being unpacked, whatever its path names by now.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno == EEXIST) {
    // An earlier pass's copy of the same file stays; anything else there
    // stays too, and this archive cannot be kept.
    UniqueFd there = OpenFileAt(dir_fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat other;
    if (there.valid() && ::fstat(there.get(), &other) == 0 && S_ISREG(other.st_mode) &&
        ((other.st_dev == info.st_dev && other.st_ino == info.st_ino) ||
         (static_cast<uint64_t>(other.st_size) == size &&
          SameBytes(fd, there.get(), size, &buffer_)))) {
      return;
    }
    std::string why = "cannot be kept for the scanner: " + name + " is taken";
    Warn(shown, why);
    return NotUnpacked(dos_path, why);
  }
  // Another file system, or links refused: a copy, which is written.
  if (size > options_.unpack_limit - reserved_) {
    std::string why = "cannot be kept for the scanner: " + LimitText();
    Warn(shown, why);
    return NotUnpacked(dos_path, why);
  }
  reserved_ += size;
  PendingFile copy(dir_fd_);
  if (copy.valid() && CopyBytes(fd, 0, copy.fd(), size) && copy.Commit(name)) return;
  std::string why = "cannot be kept for the scanner: " + ErrnoText(errno);
  Warn(shown, why);
  NotUnpacked(dos_path, why);
}

bool Extractor::Decode(const std::function<bool(const formats::Sink&, std::string*)>& read,
                       uint64_t budget, Decoded* decoded, std::string* reason) {
  auto file = std::make_unique<PendingFile>(dir_fd_);
  if (!file->valid()) {
    *reason = "cannot be created: " + ErrnoText(errno);
    return false;
  }
  uint64_t written = 0;
  auto write = [&](std::span<const uint8_t> data, std::string* why) {
    written += data.size();
    if (written > budget) {
      *why = "is not unpacked: " + LimitText();
      return false;
    }
    if (WriteAll(file->fd(),
                 std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
      return true;
    }
    *why = "cannot be written: " + ErrnoText(errno);
    return false;
  };
  // On failure no partial file is left for the scanner to pass.
  if (!read(write, reason)) return false;
  file->Close();
  decoded->file = std::move(file);
  decoded->size = written;
  return true;
}

std::string Extractor::Settle(const std::string& name, Decoded* decoded, bool* same,
                              std::string* reason) {
  // Numbers below the last one this command gave an alias of `name` were
  // all taken then, and stay so: the search starts past it.
  int& next = next_alias_[name];
  UniqueFd mine;
  for (int number = next; number <= kMaxMemberAlias; ++number) {
    std::string candidate = number == 0 ? name : NumberedName(name, number);
    if (names_written_.count(candidate) != 0) continue;
    UniqueFd there = OpenFileAt(dir_fd_, candidate, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!there.valid() && errno == ENOENT) {
      if (!decoded->file->Commit(candidate)) {
        if (errno == EEXIST) continue;  // taken a moment ago
        *reason = "cannot be created: " + ErrnoText(errno);
        return "";
      }
      *same = false;
    } else {
      // Links are not followed: a link, a directory or a file of other
      // bytes keeps the name.
      struct stat info;
      if (!there.valid() || ::fstat(there.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
          static_cast<uint64_t>(info.st_size) != decoded->size) {
        continue;
      }
      if (!mine.valid()) mine = OpenFileAt(dir_fd_, decoded->file->temp_name(), O_RDONLY);
      if (!mine.valid() || !SameBytes(mine.get(), there.get(), decoded->size, &buffer_)) continue;
      *same = true;
    }
    next = number + 1;
    names_written_.insert(candidate);
    return candidate;
  }
  next = kMaxMemberAlias + 1;
  *reason =
      "has no free name (" + NumberedName(name, kMaxMemberAlias) + " and all before it are taken)";
  return "";
}

void Extractor::ExtractMembers(formats::Reader& reader, formats::ZipReader* zip,
                               const std::string& dos_path, std::vector<std::string>* files) {
  const std::vector<Member>& members = reader.Members();
  const size_t count = members.size();
  std::vector<std::string> names(count);  // shown; "" for a directory
  std::vector<std::string> reasons(count);
  std::vector<Decoded> decoded(count);
  std::vector<size_t> jobs;
  std::string limit_line;
  auto stop_at = [&](size_t i) {
    limit_reached_ = true;
    limit_line = std::string(program_) + ": Unpack limit of " +
                 std::to_string(options_.unpack_limit) + " bytes reached at " + names[i] +
                 "; extraction stopped\r\n";
  };
  // Which members are read is settled here in their order, so the outcome
  // is the same on any number of threads.
  for (size_t i = 0; i < count; ++i) {
    const Member& member = members[i];
    if (member.directory) continue;
    names[i] = MemberDisplayName(member.raw_name);
    if (limit_reached_) {
      reasons[i] = "is not unpacked: " + LimitText();
    } else if (!member.unreadable.empty()) {
      reasons[i] = member.unreadable;
    } else if (member.size != formats::kUnknownSize &&
               member.size > options_.unpack_limit - reserved_) {
      stop_at(i);
      reasons[i] = "is not unpacked: " + LimitText();
    } else {
      if (member.size != formats::kUnknownSize) reserved_ += member.size;
      jobs.push_back(i);
    }
  }
  if (zip != nullptr) {
    // ZIP members declare their sizes: all were reserved above.
    zip->ReadConcurrently(jobs, options_.threads,
                          [&](size_t i, const formats::ZipReader::ReadOne& read) {
                            Decode(read, UINT64_MAX, &decoded[i], &reasons[i]);
                          });
  } else {
    for (size_t i : jobs) {
      if (limit_reached_) {
        reasons[i] = "is not unpacked: " + LimitText();
        continue;
      }
      const bool declared = members[i].size != formats::kUnknownSize;
      auto read = [&](const formats::Sink& sink, std::string* reason) {
        return reader.Read(i, sink, reason);
      };
      if (Decode(read, declared ? UINT64_MAX : options_.unpack_limit - reserved_, &decoded[i],
                 &reasons[i])) {
        if (!declared) reserved_ += decoded[i].size;
      } else if (!declared && reasons[i] == "is not unpacked: " + LimitText()) {
        stop_at(i);
      }
    }
  }

  for (size_t i = 0; i < count; ++i) {
    if (names[i].empty()) continue;
    std::string target;
    bool same = false;
    if (reasons[i].empty()) target = Settle(names[i], &decoded[i], &same, &reasons[i]);
    decoded[i].file.reset();
    if (target.empty()) {
      // The limit line says it for the members it stopped.
      if (reasons[i] != "is not unpacked: " + LimitText()) Warn(names[i], reasons[i]);
      Fail(dos_path, names[i], reasons[i]);
      continue;
    }
    files->push_back(target);
    if (same) {
      out_ << "   Skipping: " << target << " (the same file is there)\r\n";
      continue;
    }
    out_ << (zip != nullptr ? ZipVerb(zip->Entry(i).method) : " Extracting: ") << target;
    if (target != names[i]) out_ << " (" << names[i] << ", whose name is taken)";
    if (members[i].link) out_ << " (a link, written as a file)";
    out_ << "\r\n";
  }
  out_ << limit_line;
}

void Extractor::ExtractArchive(int fd, uint64_t size, const ArchiveKind& kind,
                               const std::string& shown, const std::string& dos_path, int depth) {
  out_ << "Searching " << kind.name << ": " << shown << "\r\n";
  if (limit_reached_) {
    out_ << program_ << ": " << shown << " not unpacked: the unpack limit is reached\r\n";
    return NotUnpacked(dos_path, "is not unpacked: " + LimitText());
  }
  if (kind.unreadable != nullptr) {
    Warn(shown, kind.unreadable);
    return NotUnpacked(dos_path, kind.unreadable);
  }
  std::vector<std::string> files;
  {
    Problem problem;
    std::unique_ptr<formats::Reader> reader;
    formats::ZipReader* zip = nullptr;
    if (kind.open == &formats::OpenZip) {
      std::unique_ptr<formats::ZipReader> zip_reader = formats::OpenZipReader(fd, size, &problem);
      zip = zip_reader.get();
      reader = std::move(zip_reader);
    } else {
      reader = kind.open(fd, size, &problem);
    }
    if (reader == nullptr) {
      Warn(shown, problem.reason);
      return NotUnpacked(dos_path, problem.reason);
    }
    ExtractMembers(*reader, zip, dos_path, &files);
  }
  // The reader is gone before the archives among its members are opened:
  // one reader's memory at a time, however deep the nesting.
  for (const std::string& name : files) {
    UniqueFd member = OpenFileAt(dir_fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat info;
    if (!member.valid() || ::fstat(member.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;  // gone, or no longer a file: nothing of it is left to pass
    }
    if (!unpacked_.insert({info.st_dev, info.st_ino}).second) continue;
    Problem problem;
    const ArchiveKind* inner = KindOf(member.get(), static_cast<uint64_t>(info.st_size), &problem);
    if (inner == nullptr) {
      if (problem.fault != formats::Fault::kNotArchive) {
        Warn(name, problem.reason);
        Fail(dos_path, name, problem.reason);
      }
      continue;
    }
    if (depth + 1 > kMaxNestingDepth) {
      std::string why = "is an archive nested more than " + std::to_string(kMaxNestingDepth) +
                        " deep, which is not unpacked";
      Warn(name, why);
      Fail(dos_path, name, why);
      continue;
    }
    ExtractArchive(member.get(), static_cast<uint64_t>(info.st_size), *inner, name,
                   JoinPath(dos_dir_, name), depth + 1);
  }
}

// The directory a DOS path's file lies in is `dir_fd`'s own.
bool SameDirectory(int dir_fd, int other_fd) {
  struct stat a, b;
  return ::fstat(dir_fd, &a) == 0 && ::fstat(other_fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

int ExtractMatching(const std::string& dos_source, int dir_fd, const ArchiverOptions& options,
                    Extractor* extractor, std::ostream& out, std::string_view program) {
  DosPathParts parts = SplitDosPath(dos_source);
  std::string host_dir = parts.directory.empty() ? "." : options.HostPath(parts.directory);
  UniqueFd source_dir = OpenFile(host_dir, O_RDONLY | O_DIRECTORY);
  int error = source_dir.valid() ? 0 : errno;
  std::optional<std::vector<DosEntry>> view;
  if (source_dir.valid()) view = ReadDosView(host_dir, &error);
  if (!view) {
    out << program << ": Warning! " << dos_source << " cannot be searched: " << ErrnoText(error)
        << "\r\n";
    extractor->NotUnpacked(dos_source, "cannot be searched: " + ErrnoText(error));
    return 1;
  }
  const bool in_directory = SameDirectory(dir_fd, source_dir.get());
  // The archives are those present when the run starts; the nested ones
  // among them are unpacked as their members are written.
  size_t found = 0;
  for (const DosEntry& entry : *view) {
    if (!entry.is_regular || !MatchesWildcard(entry.dos_name, parts.name)) continue;
    ++found;
    std::string dos_path = JoinPath(parts.directory, entry.dos_name);
    if (extractor->limit_reached()) {
      out << program << ": " << entry.dos_name << " not unpacked: the unpack limit is reached\r\n";
      extractor->NotUnpacked(dos_path, "is not unpacked: the unpack limit is reached");
      continue;
    }
    UniqueFd fd = OpenFileAt(source_dir.get(), entry.host_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat info;
    if (fd.valid() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
      fd.Reset();
      errno = EINVAL;  // no longer a file
    }
    if (!fd.valid()) {
      std::string why = "cannot be opened: " + ErrnoText(errno);
      out << program << ": Warning! " << entry.dos_name << " " << why << "\r\n";
      extractor->NotUnpacked(dos_path, why);
      continue;
    }
    extractor->ExtractUpload({fd.get(), dos_path, in_directory});
  }
  if (found == 0) {
    out << program << ": No archive matches " << dos_source << "\r\n";
    return 1;
  }
  return extractor->failed() ? 1 : 0;
}

int ExtractOne(const std::string& dos_source, int dir_fd, const ArchiverOptions& options,
               Extractor* extractor, std::ostream& out, std::string_view program) {
  ArchiveProblem problem;
  const std::string host_path = options.HostPath(dos_source);
  UniqueFd fd = OpenArchiveFile(host_path, &problem);
  if (!fd.valid()) {
    out << program << ": Warning! " << dos_source << " " << problem.reason << "\r\n";
    extractor->NotUnpacked(dos_source, problem.reason);
    return 1;
  }
  size_t slash = host_path.rfind('/');
  UniqueFd source_dir = OpenFile(slash == std::string::npos ? "." : host_path.substr(0, slash + 1),
                                 O_RDONLY | O_DIRECTORY);
  const bool in_directory = source_dir.valid() && SameDirectory(dir_fd, source_dir.get());
  extractor->ExtractUpload({fd.get(), dos_source, in_directory});
  return extractor->failed() ? 1 : 0;
}

// Runs `unpack` between the beginning and the end of the directory's record.
int WithRecord(int dir_fd, const std::string& dos_dir, std::ostream& out, std::string_view program,
               const std::function<int(UnpackRecord* record)>& unpack) {
  // Whatever happens from here, the directory does not look clean until
  // the record says what was not unpacked.
  UnpackRecord record(dir_fd);
  if (!record.Begin()) {
    out << program << ": Warning! " << dos_dir
        << " cannot hold the record of what is not unpacked: " << ErrnoText(errno)
        << "; nothing unpacked\r\n";
    return 1;
  }
  int status = unpack(&record);
  if (!record.empty()) {
    out << program << ": Warning! Some members were not unpacked; the scan of " << dos_dir
        << " fails\r\n";
  }
  if (!record.Finish()) {
    out << program << ": Warning! The record of what is not unpacked in " << dos_dir
        << " cannot be finished: " << ErrnoText(errno) << "; the scan fails\r\n";
    return 1;
  }
  return status;
}

}  // namespace

const ArchiveKind* ArchiveKindOf(int fd, uint64_t size, Problem* problem) {
  return KindOf(fd, size, problem);
}

int ExtractArchiveFile(const ArchiveFile& archive, int dir_fd, const std::string& dos_dir,
                       const ArchiverOptions& options, std::ostream& out,
                       std::string_view program) {
  return WithRecord(dir_fd, dos_dir, out, program, [&](UnpackRecord* record) {
    Extractor extractor(options, dir_fd, dos_dir, program, record, out);
    extractor.ExtractUpload(archive);
    return extractor.failed() ? 1 : 0;
  });
}

int ExtractArchives(const std::string& dos_source, const std::string& dos_dir,
                    const ArchiverOptions& options, std::ostream& out, std::string_view program) {
  UniqueFd dir = OpenFile(options.HostPath(dos_dir), O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) {
    out << program << ": Warning! " << dos_dir << " cannot be opened: " << ErrnoText(errno)
        << "\r\n";
    return 1;
  }
  return WithRecord(dir.get(), dos_dir, out, program, [&](UnpackRecord* record) {
    Extractor extractor(options, dir.get(), dos_dir, program, record, out);
    return IsWildcard(SplitDosPath(dos_source).name)
               ? ExtractMatching(dos_source, dir.get(), options, &extractor, out, program)
               : ExtractOne(dos_source, dir.get(), options, &extractor, out, program);
  });
}

}  // namespace tarnove
