// PKZIP -z, with the project's own reader: the archive up to its end record
// is copied byte for byte and a new end record with the new comment ends
// the copy, which replaces the archive only once it is complete and
// flushed, so an interrupted change leaves either the old archive or the
// new one, never half of one. (PKZIP -d is in pkzip_delete.cc.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "archiver/commands.h"
#include "archiver/pkzip_place.h"
#include "formats/zip/zip_archive.h"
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

}  // namespace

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
  return true;
}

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
  struct stat info;
  ArchiveProblem problem;
  std::optional<SoundArchive> archive;
  if (::fstat(place.file.get(), &info) == 0) {
    // The whole directory must read soundly, so that the record found is
    // the archive's end record.
    archive = OpenSoundArchive(place.file.get(), &problem);
  } else {
    problem.reason = "cannot be read: " + ErrnoText(errno);
  }
  if (!archive) {
    out << "PKZIP: Warning! " << dos_name << " " << problem.reason << "; left unchanged\r\n";
    return 1;
  }
  const EndRecord& end = archive->directory.end;

  // BBS comments are ANSI art in CP437: the bytes are stored as they are.
  // Whatever followed the old comment (an upload's padding) is not copied.
  std::string temp_name;
  UniqueFd temp = CreateTempFileAt(place.dir.get(), place.name + ".", &temp_name);
  auto fail = [&](const std::string& why) {
    if (temp.valid()) ::unlinkat(place.dir.get(), temp_name.c_str(), 0);
    out << "PKZIP: Warning! " << dos_name << " " << why << "; left unchanged\r\n";
    return 1;
  };
  if (!temp.valid()) return fail("cannot be copied: " + ErrnoText(errno));
  std::string record_tail;
  record_tail += static_cast<char>(comment.size() & 0xff);
  record_tail += static_cast<char>(comment.size() >> 8);
  record_tail += comment;
  if (!CopyBytes(place.file.get(), 0, temp.get(), end.offset + 20) ||
      !WriteAll(temp.get(), record_tail) || ::fchmod(temp.get(), info.st_mode & 07777) != 0 ||
      ::fsync(temp.get()) != 0) {
    return fail("cannot be copied: " + ErrnoText(errno));
  }
  // The copy is read back as the next command will read it.
  struct stat copied;
  std::optional<EndRecord> check;
  if (::fstat(temp.get(), &copied) == 0) {
    check = ReadEndRecord(temp.get(), static_cast<uint64_t>(copied.st_size), &problem);
  }
  if (!check || check->offset != end.offset || check->comment != comment) {
    return fail("could not be given the comment");
  }
  if (::renameat(place.dir.get(), temp_name.c_str(), place.dir.get(), place.name.c_str()) != 0) {
    return fail("cannot be replaced: " + ErrnoText(errno));
  }
  if (!SyncDirectory(place.dir.get())) {
    out << "PKZIP: Warning! " << dos_name
        << " was changed, but the change may not be on disk: " << ErrnoText(errno) << "\r\n";
    return 1;
  }
  if (cut) out << "PKZIP: The comment was cut to " << kMaxComment << " bytes\r\n";
  out << "Comment of " << dos_name << " replaced (" << comment.size() << " bytes)\r\n";
  return 0;
}

}  // namespace tarnove
