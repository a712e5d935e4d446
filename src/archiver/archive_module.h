// SPDX-License-Identifier: GPL-2.0-or-later
// What crosses between tarnove-cmd and its archive module. PKUNZIP, PKZIP
// and UNPACK live in a module beside tarnove-cmd, which loads it only for
// those commands, so DIR, COPY and SCAN never pay for the format readers,
// the decoders and their libraries: tarnove-zip.so, built here from
// archive_module.cc.
//
// A module carries its own copy of the C++ library, so only C types cross
// between the two: the words of the command, and the process's standard
// descriptors, which both sides share. tarnove-cmd's side, which finds and
// loads the modules, is interpreter/archive_loader.h.
#ifndef TARNOVE_ARCHIVER_ARCHIVE_MODULE_H_
#define TARNOVE_ARCHIVER_ARCHIVE_MODULE_H_

#include <cstddef>
#include <string>
#include <vector>

// The module's entry points. Each runs its command with the `argc` words of
// `argv` (those after the command word) on descriptors 0 (input), 1 (output)
// and 2 (messages) as they are, and returns the exit status; nothing is
// thrown out of them. The version in their names changes whenever their
// contract does, so that a stale module is refused rather than misused.
//
// `paths` (may be null) is how the module turns the command's DOS paths
// into host paths: through tarnove-cmd's listings, so that what the
// redirections and earlier commands listed is not listed again.
// `to_host` writes the host path of `dos_path` with its NUL into `host`
// when it fits in `capacity` bytes and returns its length without the NUL
// (so a length of `capacity` or more did not fit), or SIZE_MAX when it
// cannot tell; it throws nothing.
extern "C" {
struct tarnove_host_paths_v1 {
  void* context;
  size_t (*to_host)(void* context, const char* dos_path, char* host, size_t capacity);
};
int tarnove_zip_pkunzip_v2(int argc, const char* const* argv, const tarnove_host_paths_v1* paths);
int tarnove_zip_pkzip_v3(int argc, const char* const* argv,
                         const tarnove_host_paths_v1* paths);  // -z and -d
int tarnove_zip_unpack_v1(int argc, const char* const* argv, const tarnove_host_paths_v1* paths);
// For a process that forks commands (the command server): opens the
// libraries the common packing methods need, so that no forked command
// opens them itself.
void tarnove_zip_preload_v1();
// For a process whose archives are private copies that it flushes itself
// when it keeps them (tarnove-test): PKZIP rewrites them unflushed.
void tarnove_zip_unflushed_rewrites_v1();
}

namespace tarnove {

inline constexpr char kArchiveModuleName[] = "tarnove-zip.so";
// The names of the entry points above, for dlsym.
inline constexpr char kPkunzipEntry[] = "tarnove_zip_pkunzip_v2";
inline constexpr char kPkzipEntry[] = "tarnove_zip_pkzip_v3";
inline constexpr char kUnpackEntry[] = "tarnove_zip_unpack_v1";
inline constexpr char kPreloadEntry[] = "tarnove_zip_preload_v1";
inline constexpr char kUnflushedRewritesEntry[] = "tarnove_zip_unflushed_rewrites_v1";

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_ARCHIVE_MODULE_H_
