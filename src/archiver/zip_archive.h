// Archives opened for the commands: our own reading of the directory
// (central_directory.h) and a libzip handle on the same open file, checked
// against each other so that both see the same members.
#ifndef TARNOVE_ARCHIVER_ZIP_ARCHIVE_H_
#define TARNOVE_ARCHIVER_ZIP_ARCHIVE_H_

#include <zip.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/central_directory.h"
#include "dospath/dos_path.h"
#include "util/unique_fd.h"

namespace tarnove {

struct ZipDiscarder {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscarder>;

// Where a writable archive's replacement is made: the temporary file is
// created in `dir_fd` and renamed to `name` there, after both the file and
// the directory have been flushed to disk.
struct WriteTarget {
  int dir_fd = -1;  // not owned; must outlive the archive handle
  std::string name;
};

// A libzip handle reading `fd` (not owned; it must outlive the handle) by
// pread, so several handles can share one descriptor. With `write`, the
// archive can be changed: zip_close() then writes a temporary file in the
// target directory and renames it into place. Returns null with *problem
// set when libzip refuses the archive.
ZipHandle OpenZip(int fd, const WriteTarget* write, ArchiveProblem* problem);

struct SoundArchive {
  int fd = -1;  // not owned
  uint64_t size = 0;
  CentralDirectory directory;
  ZipHandle zip;  // reads `fd`; opened with ZIP_CHECKCONS
};

// Reads the directory of the open file `fd` (not owned; it must outlive the
// result), opens it with libzip and checks that libzip lists the same
// members (names, sizes, CRCs, methods). Returns nullopt with *problem set
// for anything that is not a sound archive.
std::optional<SoundArchive> OpenSoundArchive(int fd, ArchiveProblem* problem);

// Opens the archive named by DOS path `dos_name` for reading. Invalid, with
// *problem set ("cannot be opened: ..."), when it cannot be opened.
UniqueFd OpenArchiveFile(const std::string& dos_name, const DriveLookup& drives,
                         ArchiveProblem* problem);

// Calls work(zip, job, buffer) for every job from 0 to jobs - 1, spread over
// up to `threads` threads, each with its own libzip handle on the archive's
// descriptor and its own read buffer. One thread does it all when the
// archive is too small for more to pay.
void RunMemberJobs(const SoundArchive& archive, size_t jobs, int threads,
                   const std::function<void(zip_t*, size_t, std::vector<char>*)>& work);

// The reason shown after a member's name when reading its data failed with
// the libzip error `code`: "fails CRC check", "has damaged data"...
std::string MemberErrorReason(const zip_error_t* error);

// Mapping of a libzip open error to a reason after the archive's name.
ArchiveProblem OpenErrorProblem(const zip_error_t* error);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_ZIP_ARCHIVE_H_
