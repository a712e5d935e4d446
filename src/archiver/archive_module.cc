// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points of tarnove-zip.so, the only symbols it exports.
#include "archiver/archive_module.h"

#include "archiver/archive_guard.h"
#include "archiver/archiver.h"
#include "archiver/commands.h"
#include "archiver/decode/shared_library.h"
#include "archiver/memory_bound.h"
#include "archiver/unpack.h"

namespace {

// The process is the command's own (tarnove-cmd's, or the one the command
// server forked for it), so its bound ends with it. When no bound can be
// set, the readers' own bounds still hold.
void BoundCommandMemory() {
  std::string error;
  (void)tarnove::BoundProcessMemory(tarnove::kCommandMemoryHeadroom, &error);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int tarnove_zip_pkunzip_v2(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  BoundCommandMemory();
  return tarnove::RunGuarded(tarnove::RunPkunzip, "PKUNZIP", argc, argv, paths);
}

__attribute__((visibility("default"))) int tarnove_zip_pkzip_v3(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  return tarnove::RunGuarded(tarnove::RunPkzip, "PKZIP", argc, argv, paths);
}

__attribute__((visibility("default"))) int tarnove_zip_unpack_v1(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  BoundCommandMemory();
  return tarnove::RunGuarded(tarnove::RunUnpack, "UNPACK", argc, argv, paths);
}

__attribute__((visibility("default"))) void tarnove_zip_preload_v1() {
  tarnove::decode::PreloadCommonLibraries();
  (void)tarnove::ArchiveThreads();
}

__attribute__((visibility("default"))) void tarnove_zip_unflushed_rewrites_v1() {
  tarnove::SetRewritesFlushed(false);
}

}  // extern "C"
