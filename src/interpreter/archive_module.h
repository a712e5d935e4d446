// PKUNZIP and PKZIP live in archive modules beside tarnove-cmd, which loads
// them only for those two commands, so DIR, COPY and SCAN never pay for
// them: tarnove-zip.so (PKUNZIP, PKZIP -z; the project's own reader and its
// decoders) and tarnove-zipdel.so (PKZIP -d), the only one that brings
// libzip, whose libcrypto costs more to load than a whole DIR of a small
// directory.
//
// The module carries its own copy of the C++ library, so only C types cross
// between the two: the words of the command, and the process's standard
// descriptors, which both sides share.
#ifndef TARNOVE_INTERPRETER_ARCHIVE_MODULE_H_
#define TARNOVE_INTERPRETER_ARCHIVE_MODULE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "command/command.h"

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
int tarnove_zip_pkzip_v2(int argc, const char* const* argv,
                         const tarnove_host_paths_v1* paths);  // -z
int tarnove_zipdel_pkzip_v2(int argc, const char* const* argv,
                            const tarnove_host_paths_v1* paths);  // -d
}

namespace tarnove {

inline constexpr char kArchiveModuleName[] = "tarnove-zip.so";
inline constexpr char kArchiveDeleteModuleName[] = "tarnove-zipdel.so";

// tarnove-cmd's handlers for PKUNZIP and PKZIP: load the module (for PKZIP
// -d tarnove-zipdel.so, for every other line tarnove-zip.so) from the
// directory of the running executable (never from a search path, nor from
// the current directory, which holds the uploads) and run the command in
// it. When the module cannot be loaded they print why on `io.err` and
// return 1; PKUNZIP -t then also writes a warning line for the archive on
// `io.out`, so that the door fails the archive instead of reading an empty
// report as a pass. `io.out` must be standard output, as RunHandler sets it
// up.
int RunPkunzipInModule(const std::vector<std::string>& args, CommandIo& io);

// Loads tarnove-zip.so ahead of any command (for the command server, whose
// forked commands then find it loaded); quietly does nothing when it
// cannot be loaded, which the commands then report themselves.
void PreloadArchiveModule();
int RunPkzipInModule(const std::vector<std::string>& args, CommandIo& io);

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_ARCHIVE_MODULE_H_
