// SPDX-License-Identifier: GPL-2.0-or-later
// Within the ZIP reader: the members' local records checked against the
// central directory and against each other (central_directory.h says what
// a sound layout is), and the wording of the reader's reasons.
#ifndef TARNOVE_FORMATS_ZIP_ZIP_LAYOUT_H_
#define TARNOVE_FORMATS_ZIP_ZIP_LAYOUT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/zip/central_directory.h"

namespace tarnove::zip {

// Each sets *problem and returns false.
bool Fail(ArchiveProblem* problem, ArchiveFault fault, std::string reason);
// "has an inconsistent directory: " + what.
bool Inconsistent(ArchiveProblem* problem, const std::string& what);
// "is truncated" when errno is 0 (the file ended), "cannot be read: ..."
// otherwise.
bool ReadFailed(ArchiveProblem* problem);

// A stored name as a reason shows it: at most 64 bytes, control
// characters as "_".
std::string MemberDisplayForm(std::string_view raw_name);

// Reads every member's local header into `directory` (data_offset,
// record_end) and checks it against its central entry, then that the
// records, sorted by offset, share no bytes and leave none between them
// up to the directory, and that the stub before them holds no record.
// False with *problem set otherwise.
bool CheckMemberLayout(int fd, uint64_t size, CentralDirectory* directory, ArchiveProblem* problem);

}  // namespace tarnove::zip

#endif  // TARNOVE_FORMATS_ZIP_ZIP_LAYOUT_H_
