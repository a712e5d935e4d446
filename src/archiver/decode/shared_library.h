// SPDX-License-Identifier: GPL-2.0-or-later
// Libraries opened on first use, so that the archive module loads none of
// them at start-up: every PKUNZIP pays for a library at load time, and only
// the rare member of a bzip2 or a large deflated member needs these.
#ifndef TARNOVE_ARCHIVER_DECODE_SHARED_LIBRARY_H_
#define TARNOVE_ARCHIVER_DECODE_SHARED_LIBRARY_H_

namespace tarnove::decode {

struct Bzip2Api;
struct IsalApi;

// The library's functions, or null when it cannot be opened. Opened once
// per process (thread-safe), never closed.
const Bzip2Api* Bzip2Library();
const IsalApi* IsalLibrary();

// Opens, ahead of use, the libraries of the methods most members use
// (deflate's), for a process that forks commands: each forked command then
// finds them open.
void PreloadCommonLibraries();

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_SHARED_LIBRARY_H_
