// SPDX-License-Identifier: GPL-2.0-or-later
// PKZIP -z and -d, with the project's own reader and writer. Each reads
// the archive as PKUNZIP does, writes the changed archive to a temporary
// file beside it, reads that copy back as the next command will, and only
// then renames it over the archive, flushed, so an interrupted change
// leaves either the old archive or the new one, never half of one.
//
// -z copies the archive up to its end record byte for byte and ends the
// copy with a new end record holding the new comment. -d copies the stub
// and every member it keeps, local header, data and data descriptor, byte
// for byte (formats/zip/zip_rewrite.h), and writes a directory of their
// entries as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "archiver/commands.h"
#include "formats/zip/zip_archive.h"
#include "formats/zip/zip_rewrite.h"
#include "util/ascii.h"
#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

constexpr size_t kMaxComment = 0xffff;
constexpr char kCtrlZ = 0x1a;

// Reads the new comment: all of `fd`, less a final Ctrl-Z.
bool ReadComment(int fd, std::string* comment, bool* cut, std::string* reason) {
  comment->clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = "the comment cannot be read: " + ErrnoText(errno);
      return false;
    }
    if (n == 0) break;
    // One byte past the limit is kept, to tell a full comment from a long one.
    size_t room = kMaxComment + 1 - comment->size();
    comment->append(chunk, std::min(room, static_cast<size_t>(n)));
  }
  *cut = false;
  if (comment->size() > kMaxComment) {
    comment->resize(kMaxComment);
    *cut = true;
  } else if (!comment->empty() && comment->back() == kCtrlZ) {
    comment->pop_back();
  }
  return true;
}

// The archive's directory (opened) and its name in it, so that the
// replacement is made beside it and renamed over exactly that entry.
struct ArchivePlace {
  UniqueFd dir;
  std::string name;
  UniqueFd file;
  mode_t mode = 0;
};

// Opens the archive `dos_name` (a regular file, links not followed) and its
// directory; false with *reason set ("cannot be opened: ...").
bool OpenPlace(const std::string& dos_name, const ArchiverOptions& options, ArchivePlace* place,
               std::string* reason) {
  std::string host = options.HostPath(dos_name);
  size_t slash = host.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  place->name = slash == std::string::npos ? host : host.substr(slash + 1);
  place->dir = OpenFile(dir, O_RDONLY | O_DIRECTORY);
  if (place->dir.valid()) {
    place->file = OpenFileAt(place->dir.get(), place->name, O_RDONLY | O_NOFOLLOW);
  }
  if (!place->dir.valid() || !place->file.valid()) {
    *reason = "cannot be opened: " + ErrnoText(errno);
    return false;
  }
  struct stat info;
  if (::fstat(place->file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = "is not a file";
    return false;
  }
  place->mode = info.st_mode & 07777;
  return true;
}

enum class Replaced { kNo, kYes, kNotSynced };

bool g_rewrites_flushed = true;

// Writes the new archive with `write` into a temporary file beside the old
// one, flushes it, has `check` read it back, and renames it over the old
// one. *reason says why when it is not replaced, or not flushed after.
Replaced ReplaceArchive(const ArchivePlace& place,
                        const std::function<bool(int fd, std::string* why)>& write,
                        const std::function<bool(int fd)>& check, const char* unchecked,
                        std::string* reason) {
  std::string temp_name;
  UniqueFd temp = CreateTempFileAt(place.dir.get(), place.name + ".", &temp_name);
  auto fail = [&](const std::string& why) {
    if (temp.valid()) ::unlinkat(place.dir.get(), temp_name.c_str(), 0);
    *reason = why;
    return Replaced::kNo;
  };
  if (!temp.valid()) return fail("cannot be copied: " + ErrnoText(errno));
  std::string why;
  if (!write(temp.get(), &why)) return fail(why);
  const bool flushed = g_rewrites_flushed;
  if (::fchmod(temp.get(), place.mode) != 0 || (flushed && ::fsync(temp.get()) != 0)) {
    return fail("cannot be copied: " + ErrnoText(errno));
  }
  if (!check(temp.get())) return fail(unchecked);
  if (::renameat(place.dir.get(), temp_name.c_str(), place.dir.get(), place.name.c_str()) != 0) {
    return fail("cannot be replaced: " + ErrnoText(errno));
  }
  if (flushed && !SyncDirectory(place.dir.get())) {
    *reason = ErrnoText(errno);
    return Replaced::kNotSynced;
  }
  return Replaced::kYes;
}

// Says on `out` why `replaced` left the archive unreplaced or unflushed,
// as every rewrite words it: true only for a replacement made and flushed.
bool Reported(Replaced replaced, const std::string& dos_name, const std::string& reason,
              std::ostream& out) {
  switch (replaced) {
    case Replaced::kNo:
      out << "PKZIP: Warning! " << dos_name << " " << reason << "; left unchanged\r\n";
      return false;
    case Replaced::kNotSynced:
      out << "PKZIP: Warning! " << dos_name
          << " was changed, but the change may not be on disk: " << reason << "\r\n";
      return false;
    case Replaced::kYes:
      break;
  }
  return true;
}

uint64_t FileSize(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The same member: what the directory says of it, and the length of its
// local record, which was copied byte for byte.
bool SameMember(const CentralEntry& a, const CentralEntry& b) {
  return a.raw_name == b.raw_name && a.method == b.method && a.flags == b.flags && a.crc == b.crc &&
         a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size &&
         a.record_end - a.local_header_offset == b.record_end - b.local_header_offset;
}

}  // namespace

void SetRewritesFlushed(bool on) { g_rewrites_flushed = on; }

bool RewritesFlushed() { return g_rewrites_flushed; }

int ReplaceComment(const std::string& dos_name, int in_fd, const ArchiverOptions& options,
                   std::ostream& out) {
  std::string comment;
  bool cut = false;
  std::string reason;
  if (!ReadComment(in_fd, &comment, &cut, &reason)) {
    out << "PKZIP: Warning! " << reason << "; " << dos_name << " left unchanged\r\n";
    return 1;
  }
  ArchivePlace place;
  if (!OpenPlace(dos_name, options, &place, &reason)) {
    out << "PKZIP: Warning! " << dos_name << " " << reason << "; left unchanged\r\n";
    return 1;
  }
  // The whole directory must read soundly, so that the record found is
  // the archive's end record.
  ArchiveProblem problem;
  std::optional<SoundArchive> archive = OpenSoundArchive(place.file.get(), &problem);
  if (!archive) {
    out << "PKZIP: Warning! " << dos_name << " " << problem.reason << "; left unchanged\r\n";
    return 1;
  }
  const EndRecord& end = archive->directory.end;
  // The door gives every upload the same comment, and most already have
  // it from an earlier run or board: such a file is left as it is, not
  // written again, so its time and its place on the disk stay.
  if (comment == end.comment) {
    if (cut) out << "PKZIP: The comment was cut to " << kMaxComment << " bytes\r\n";
    out << "Comment of " << dos_name << " unchanged (" << comment.size() << " bytes)\r\n";
    return 0;
  }

  // BBS comments are ANSI art in CP437: the bytes are stored as they are.
  // Whatever followed the old comment (an upload's padding) is not copied.
  auto write = [&](int fd, std::string* why) {
    std::string record_tail;
    record_tail += static_cast<char>(comment.size() & 0xff);
    record_tail += static_cast<char>(comment.size() >> 8);
    record_tail += comment;
    if (!CopyBytes(place.file.get(), 0, fd, end.offset + 20) || !WriteAll(fd, record_tail)) {
      *why = "cannot be copied: " + ErrnoText(errno);
      return false;
    }
    return true;
  };
  auto check = [&](int fd) {
    ArchiveProblem copy_problem;
    std::optional<EndRecord> copy = ReadEndRecord(fd, FileSize(fd), &copy_problem);
    return copy && copy->offset == end.offset && copy->comment == comment;
  };
  if (!Reported(ReplaceArchive(place, write, check, "could not be given the comment", &reason),
                dos_name, reason, out)) {
    return 1;
  }
  if (cut) out << "PKZIP: The comment was cut to " << kMaxComment << " bytes\r\n";
  out << "Comment of " << dos_name << " replaced (" << comment.size() << " bytes)\r\n";
  return 0;
}

int DeleteMembers(const std::string& dos_name, const std::string& member,
                  const ArchiverOptions& options, std::ostream& out) {
  ArchivePlace place;
  std::string reason;
  if (!OpenPlace(dos_name, options, &place, &reason)) {
    out << "PKZIP: Warning! " << dos_name << " " << reason << "; left unchanged\r\n";
    return 1;
  }
  ArchiveProblem problem;
  std::optional<SoundArchive> archive = OpenSoundArchive(place.file.get(), &problem);
  if (!archive) {
    out << "PKZIP: Warning! " << dos_name << " " << problem.reason << "; left unchanged\r\n";
    return 1;
  }
  const std::vector<CentralEntry>& entries = archive->directory.entries;
  std::string wanted = AsciiUpperCase(member);
  std::vector<bool> keep(entries.size(), true);
  std::vector<std::string> names;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = MemberDisplayName(entries[i].raw_name);
    if (AsciiUpperCase(name) == wanted) {
      keep[i] = false;
      names.push_back(name);
    }
  }
  if (names.empty()) {
    out << "PKZIP: No member " << member << " in " << dos_name << "\r\n";
    return 1;
  }
  // An upload must never vanish by losing its last member.
  if (names.size() == entries.size()) {
    out << "PKZIP: Warning! Deleting " << member << " would leave " << dos_name
        << " without members; left unchanged\r\n";
    return 1;
  }
  auto write = [&](int fd, std::string* why) {
    return WriteWithout(place.file.get(), archive->directory, keep, fd, why);
  };
  // The copy must read as the same archive less those members.
  auto check = [&](int fd) {
    ArchiveProblem copy_problem;
    std::optional<CentralDirectory> copy = ReadCentralDirectory(fd, FileSize(fd), &copy_problem);
    if (!copy || copy->end.comment != archive->directory.end.comment) return false;
    size_t next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!keep[i]) continue;
      if (next == copy->entries.size() || !SameMember(entries[i], copy->entries[next])) {
        return false;
      }
      ++next;
    }
    return next == copy->entries.size();
  };
  if (!Reported(ReplaceArchive(place, write, check, "could not be rewritten", &reason), dos_name,
                reason, out)) {
    return 1;
  }
  for (const std::string& name : names) out << "Deleting: " << name << "\r\n";
  return 0;
}

}  // namespace tarnove
