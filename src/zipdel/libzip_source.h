// libzip handles on an open archive file, for PKZIP -d, the one command that
// rewrites an archive's members (libzip copies the members it keeps raw,
// whatever their method).
#ifndef TARNOVE_ZIPDEL_LIBZIP_SOURCE_H_
#define TARNOVE_ZIPDEL_LIBZIP_SOURCE_H_

#include <zip.h>

#include <memory>
#include <optional>
#include <string>

#include "formats/zip/central_directory.h"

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
// target directory and renames it into place. With `check_consistency`
// libzip compares every local header with its central entry itself
// (ZIP_CHECKCONS). Returns null with *problem set when libzip refuses the
// archive.
ZipHandle OpenZip(int fd, const WriteTarget* write, ArchiveProblem* problem,
                  bool check_consistency = true);

// Mapping of a libzip open error to a reason after the archive's name.
ArchiveProblem OpenErrorProblem(const zip_error_t* error);

}  // namespace tarnove

#endif  // TARNOVE_ZIPDEL_LIBZIP_SOURCE_H_
