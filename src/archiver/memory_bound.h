// SPDX-License-Identifier: GPL-2.0-or-later
// The bound on what an archive command's process may allocate. The
// project's readers bound their own state by what they are given, but the
// libraries behind some formats size their buffers from the archive's
// declarations (7z's LZMA dictionaries and PPMd models, BCJ2's streams,
// the frames of an xz or Zstandard stream after the first), and not every
// one of those can be checked before it is decoded. So the process itself
// is bounded: the kernel refuses an allocation past the bound, the library
// reports it as any failed allocation, and the command fails the archive
// with "needs more memory than the unpack allows" (a C++ allocation that fails
// ends the command the same way, through its guard).
#ifndef TARNOVE_ARCHIVER_MEMORY_BOUND_H_
#define TARNOVE_ARCHIVER_MEMORY_BOUND_H_

#include <cstdint>
#include <string>

#include "formats/reader.h"

namespace tarnove {

// What a command may allocate on top of what its process held when it
// began: two readers at their bound (PKUNZIP tests on two threads) and a
// third's worth for their threads' stacks and the libraries' own buffers.
// Measured: a 7z of a 32 MB dictionary, the largest a reader may hold,
// needs 34 MB above the start.
inline constexpr uint64_t kCommandMemoryHeadroom = 3 * formats::kReaderMemoryLimit;

// The process's writable private memory now (VmData) and its main stack,
// in bytes; 0 when it cannot be told.
uint64_t ProcessDataBytes();

// Lowers the process's RLIMIT_DATA to ProcessDataBytes() + `headroom`
// (which the stack's share leaves a little looser than VmData would)
// (never raises it). Meant for the process of one command: the bound
// stays for the process's life. False, with *error set, when the bound
// cannot be set; the command then runs unbounded, as before.
bool BoundProcessMemory(uint64_t headroom, std::string* error);

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_MEMORY_BOUND_H_
