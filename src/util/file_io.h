// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-buffer reads and writes, copies, temporary files and directory
// syncs on descriptors; every call retries on EINTR.
#ifndef TARNOVE_UTIL_FILE_IO_H_
#define TARNOVE_UTIL_FILE_IO_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/fd.h"

namespace tarnove {

// One read() of up to `size` bytes, retried on EINTR: the count read, 0 at
// end of file, -1 on error (errno set).
ssize_t ReadSome(int fd, void* data, size_t size);

// Reads exactly `size` bytes at `offset`. False on error or end of file
// (errno is 0 at end of file).
bool ReadFullAt(int fd, void* data, size_t size, uint64_t offset);

// Writes all of `data`; false on error (errno set).
bool WriteAll(int fd, std::string_view data);

// Copies `size` bytes of `from`, starting at `from_offset`, to the current
// position of `to`. False on error, or when `from` ends early (errno 0).
bool CopyBytes(int from, uint64_t from_offset, int to, uint64_t size);

// Copies what is left of `from`, from its current position to its end, to
// the current position of `to`. Returns 0, or the errno of the read (with
// *read_failed set) or of the write that failed.
int CopyToEnd(int from, int to, bool* read_failed);

// fsync() of a directory, so a rename or a new entry in it is durable.
bool SyncDirectory(int dir_fd);

// Creates a new file in `dir_fd` (AT_FDCWD: the current directory) named
// `prefix` + a random suffix, opened for reading and writing with O_EXCL
// and O_NOFOLLOW. On success stores its name (the prefix and the suffix) in
// *name. Invalid on error (errno set).
UniqueFd CreateTempFileAt(int dir_fd, const std::string& prefix, std::string* name,
                          mode_t mode = 0600);

}  // namespace tarnove

#endif  // TARNOVE_UTIL_FILE_IO_H_
