// SPDX-License-Identifier: GPL-2.0-or-later
// The project's own ZIP writer for PKZIP -d: an archive read soundly
// (central_directory.h) written again without some of its members, every
// byte it keeps copied as it stands.
#ifndef TARNOVE_FORMATS_ZIP_ZIP_REWRITE_H_
#define TARNOVE_FORMATS_ZIP_ZIP_REWRITE_H_

#include <string>
#include <vector>

#include "formats/zip/central_directory.h"

namespace tarnove {

// Writes to `out`, from its current position, the archive in `in` (read
// as `directory`) without the entries whose `keep` is false: the stub and
// each kept member's local record (header, data, data descriptor) byte for
// byte in the order they lie in the file, the kept central entries in
// their order as they were but for their local-header offsets, the Zip64
// end record and locator when the archive had them, and the end record
// with the same comment. Padding after the old end record is not kept.
// False with *reason set ("cannot be read: ...", "cannot be written:
// ...") when it could not be done; `out` then holds a partial copy.
bool WriteWithout(int in, const CentralDirectory& directory, const std::vector<bool>& keep, int out,
                  std::string* reason);

}  // namespace tarnove

#endif  // TARNOVE_FORMATS_ZIP_ZIP_REWRITE_H_
