// Where PKZIP finds the archive it changes.
#ifndef TARNOVE_ARCHIVER_PKZIP_PLACE_H_
#define TARNOVE_ARCHIVER_PKZIP_PLACE_H_

#include <string>

#include "archiver/commands.h"
#include "util/fd.h"

namespace tarnove {

// The archive's directory (opened) and its name in it, so that the
// replacement is made beside it and renamed over exactly that entry.
struct ArchivePlace {
  UniqueFd dir;
  std::string name;
  UniqueFd file;
};

// Opens the archive `dos_name` (a regular file, links not followed) and its
// directory; false with *reason set ("cannot be opened: ...").
bool OpenPlace(const std::string& dos_name, const ArchiverOptions& options, ArchivePlace* place,
               std::string* reason);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_PKZIP_PLACE_H_
