// SPDX-License-Identifier: GPL-2.0-or-later
// UNPACK: the format readers behind PKUNZIP's switches. The report's lines
// are PKUNZIP's, so the door's checks read them as they read PKUNZIP's;
// the listing is PKUNZIP's listing code, given each member as a ZIP entry,
// so its columns cannot drift apart from the ones the date check reads.
#include "archiver/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "archiver/extract.h"
#include "archiver/listing.h"
#include "dospath/dos_name.h"
#include "dospath/dos_path.h"
#include "formats/identify.h"
#include "formats/zip/zip_archive.h"
#include "util/ascii.h"
#include "util/errno_text.h"
#include "util/fd.h"
#include "util/identify_report.h"

namespace tarnove {
namespace {

using formats::ArchiveKind;
using formats::Member;
using formats::Problem;
using formats::Reader;

constexpr char kWarning[] = "UNPACK: Warning! ";

// Why something cannot be read, with the format named, so that a sysop
// reading "is encrypted" in a log knows which archiver to reach for.
std::string WithFormat(const std::string& reason, const std::string& format) {
  if (reason.find(format) != std::string::npos) return reason;
  return reason + " (" + format + ")";
}

// An archive opened by its content: the kind, and for a kind with a reader
// the reader; `zip` when PKUNZIP's own code is to read it.
struct Opened {
  UniqueFd fd;
  uint64_t size = 0;
  const ArchiveKind* kind = nullptr;
  std::unique_ptr<Reader> reader;
  bool zip = false;
  std::string format;  // as the lines name it
  std::string reason;  // why it cannot be read; "" when it can
};

Opened OpenByContent(const std::string& dos_name, const ArchiverOptions& options) {
  Opened o;
  ArchiveProblem zip_problem;
  o.fd = OpenArchiveFile(options.HostPath(dos_name), &zip_problem);
  if (!o.fd.valid()) {
    o.reason = zip_problem.reason;
    return o;
  }
  struct stat info;
  if (::fstat(o.fd.get(), &info) != 0) {
    o.reason = "cannot be opened: " + ErrnoText(errno);
    return o;
  }
  o.size = static_cast<uint64_t>(info.st_size);
  Problem problem;
  o.kind = ArchiveKindOf(o.fd.get(), o.size, &problem);
  if (o.kind == nullptr) {
    o.reason = problem.reason;
    return o;
  }
  o.format = o.kind->name;
  if (o.kind->unreadable != nullptr) {
    o.reason = o.kind->unreadable;
    return o;
  }
  // By the kind's name, not by its reader: PKUNZIP's code also refuses
  // what its own reading of a ZIP cannot account for.
  if (std::string_view(o.kind->name) == "ZIP") {
    o.zip = true;
    return o;
  }
  o.reader = o.kind->open(o.fd.get(), o.size, &problem);
  if (o.reader == nullptr) {
    o.reason = problem.fault == formats::Fault::kUnsupported ? WithFormat(problem.reason, o.format)
                                                             : problem.reason;
    return o;
  }
  o.format = o.reader->Format();  // the ARC reader tells PAK apart
  return o;
}

// What no extraction could take whole, and what holds nothing to scan, as
// PKUNZIP refuses it in a ZIP.
bool CheckContents(const std::vector<Member>& members, uint64_t unpack_limit, std::string* reason) {
  if (members.empty()) {
    *reason = "holds no members";
    return false;
  }
  uint64_t declared = 0;
  for (const Member& m : members) {
    if (m.size == formats::kUnknownSize || m.directory) continue;
    if (m.size > unpack_limit - declared) {
      *reason = "declares more than the unpack limit of " + std::to_string(unpack_limit) + " bytes";
      return false;
    }
    declared += m.size;
  }
  return true;
}

// Reads member `index` to its end, no further than the bytes the unpack
// limit leaves (`*budget`), so that a stream of undeclared size cannot keep
// the test going for ever.
bool TestMember(Reader& reader, size_t index, uint64_t unpack_limit, uint64_t* budget,
                std::string* reason) {
  const Member& m = reader.Members()[index];
  if (!m.unreadable.empty()) {
    *reason = WithFormat(m.unreadable, reader.Format());
    return false;
  }
  if (m.directory) return true;
  if (reader.Checked(index)) {
    // Decoded whole when the reader opened (a streamed tar): a second
    // decoding would repeat every check. Its declared size is what it
    // yielded.
    if (m.size > *budget) {
      *reason = "yields more than the unpack limit of " + std::to_string(unpack_limit) + " bytes";
      return false;
    }
    *budget -= m.size;
    return true;
  }
  bool ok = reader.Read(
      index,
      [&](std::span<const uint8_t> data, std::string* why) {
        if (data.size() > *budget) {
          *why = "yields more than the unpack limit of " + std::to_string(unpack_limit) + " bytes";
          return false;
        }
        *budget -= data.size();
        return true;
      },
      reason);
  if (!ok && reason->find("cannot be read") != std::string::npos) {
    *reason = WithFormat(*reason, reader.Format());
  }
  return ok;
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// The ZIP entry that PKUNZIP's listing code shows for `m`.
CentralEntry AsEntry(const Member& m) {
  CentralEntry entry;
  entry.raw_name = m.raw_name;
  entry.uncompressed_size = m.size == formats::kUnknownSize ? 0 : m.size;
  entry.compressed_size = m.packed_size;
  entry.dos_date = m.dos_date;
  entry.dos_time = m.dos_time;
  entry.crc = m.crc_bits == 16 ? (m.crc & 0xffff) : m.crc;
  return entry;
}

// Solid archives (7z, CAB) and streams keep no packed size per member, but
// the date check takes a member line only when its packed size reads above
// 0: the archive's size is shared out over the members by their sizes, and
// each member that holds data shows at least 1.
void ShareOutPackedSize(CentralDirectory* directory, uint64_t archive_size) {
  long double total = 0;
  for (const CentralEntry& entry : directory->entries) {
    if (entry.compressed_size != 0) return;
    total += static_cast<long double>(entry.uncompressed_size);
  }
  if (total == 0) return;
  for (CentralEntry& entry : directory->entries) {
    if (entry.uncompressed_size == 0) continue;
    long double share = archive_size * (entry.uncompressed_size / total);
    entry.compressed_size = std::max<uint64_t>(1, static_cast<uint64_t>(share));
  }
}

// The member line with the format's own method (columns 10-16) and, when
// the format keeps no CRC, hyphens in the CRC column (48-55).
std::string MemberLine(const Member& m, const std::string& zip_line) {
  std::string line = zip_line;
  std::string method = m.method.substr(0, 7);
  line.replace(9, 7, Padded(method, 7));
  if (m.crc_bits == 0) line.replace(47, 8, "--------");
  return line;
}

}  // namespace

int UnpackTest(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out) {
  Opened o = OpenByContent(dos_name, options);
  if (o.zip) {
    o.fd.Reset();
    return TestArchive(dos_name, options, out);
  }
  out << "UNPACK  Tarnove archive test\r\n";
  if (!o.format.empty()) out << "Searching " << o.format << ": " << dos_name << "\r\n";
  std::string reason = o.reason;
  if (reason.empty()) CheckContents(o.reader->Members(), options.unpack_limit, &reason);
  if (!reason.empty()) {
    out << kWarning << dos_name << " " << reason << "\r\n";
    return 1;
  }
  Reader& reader = *o.reader;
  const std::vector<Member>& members = reader.Members();
  uint64_t budget = options.unpack_limit;
  size_t failed = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    std::string why;
    bool ok = TestMember(reader, i, options.unpack_limit, &budget, &why);
    std::string name = MemberDisplayName(members[i].raw_name);
    out << "Testing: " << Padded(name, 12);
    if (ok) {
      out << " OK\r\n";
      continue;
    }
    ++failed;
    out << " FAILED\r\n" << kWarning << name << " " << why << "\r\n";
  }
  if (failed == 0) {
    out << "No errors found in " << dos_name << "\r\n";
    return 0;
  }
  out << failed << " of " << members.size() << " members failed in " << dos_name << "\r\n";
  return 1;
}

int UnpackList(const std::string& dos_name, const ArchiverOptions& options, std::ostream& out) {
  Opened o = OpenByContent(dos_name, options);
  if (o.zip) {
    o.fd.Reset();
    return ListArchive(dos_name, options, out);
  }
  if (!o.reason.empty()) {
    out << "Searching " << (o.format.empty() ? "ZIP" : o.format) << ": " << dos_name << "\r\n";
    out << kWarning << dos_name << " " << o.reason << "\r\n";
    return 1;
  }
  const std::vector<Member>& members = o.reader->Members();
  CentralDirectory directory;
  for (const Member& m : members) directory.entries.push_back(AsEntry(m));
  ShareOutPackedSize(&directory, o.size);
  std::string text = FormatListing(dos_name, directory);
  const std::string zip_heading = "Searching ZIP: ";
  if (text.compare(0, zip_heading.size(), zip_heading) == 0) {
    text.replace(0, zip_heading.size() - 2, "Searching " + o.format);
  }
  size_t at = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string zip_line = FormatMemberLine(directory.entries[i]) + "\r\n";
    size_t found = text.find(zip_line, at);
    if (found == std::string::npos) break;
    std::string line = MemberLine(members[i], zip_line);
    text.replace(found, zip_line.size(), line);
    at = found + line.size();
  }
  out << text;
  return 0;
}

int UnpackIdentify(const std::string& dos_files, const ArchiverOptions& options,
                   std::ostream& out) {
  DosPathParts parts = SplitDosPath(dos_files);
  std::string host_dir = parts.directory.empty() ? "." : options.HostPath(parts.directory);
  UniqueFd dir = OpenFile(host_dir, O_RDONLY | O_DIRECTORY);
  int error = dir.valid() ? 0 : errno;
  std::optional<std::vector<DosEntry>> view;
  if (dir.valid()) view = ReadDosView(host_dir, &error);
  if (!view) {
    out << kWarning << dos_files << " cannot be searched: " << ErrnoText(error) << "\r\n";
    return 1;
  }
  size_t identified = 0;
  int status = 0;
  for (const DosEntry& entry : *view) {
    if (!entry.is_regular || !MatchesWildcard(entry.dos_name, parts.name)) continue;
    ++identified;
    UniqueFd fd = OpenFileAt(dir.get(), entry.host_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat info;
    if (fd.valid() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
      fd.Reset();
      errno = EINVAL;  // no longer a file
    }
    if (!fd.valid()) {
      out << IdentifiedLine(entry.dos_name, kUnreadableKind,
                            "cannot be opened: " + ErrnoText(errno));
      status = 1;
      continue;
    }
    Problem problem;
    const ArchiveKind* kind =
        ArchiveKindOf(fd.get(), static_cast<uint64_t>(info.st_size), &problem);
    if (kind != nullptr) {
      out << IdentifiedLine(entry.dos_name, kind->name);
    } else if (problem.fault == formats::Fault::kNotArchive) {
      out << IdentifiedLine(entry.dos_name, kNoArchiveKind);
    } else {
      out << IdentifiedLine(entry.dos_name, kUnreadableKind, problem.reason);
      status = 1;
    }
  }
  out << IdentifiedEndLine(identified);
  return status;
}

int RunUnpack(const std::vector<std::string>& args, CommandIo& io) {
  std::string option = args.empty() ? "" : AsciiLowerCase(args[0]);
  if ((option == "-t" || option == "-v" || option == "-i") && args.size() == 2) {
    ArchiverOptions options = OptionsFor(io);
    if (option == "-t") return UnpackTest(args[1], options, io.out);
    if (option == "-v") return UnpackList(args[1], options, io.out);
    return UnpackIdentify(args[1], options, io.out);
  }
  if (option == "-o" && args.size() == 3) {
    // PKUNZIP -o's own extraction, which takes every kind by content.
    ArchiverOptions options = OptionsFor(io);
    return ExtractArchives(args[1], args[2], options, io.out, "UNPACK");
  }
  io.err << kUnpackUsage;
  return 2;
}

}  // namespace tarnove
