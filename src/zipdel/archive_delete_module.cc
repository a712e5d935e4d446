// The entry point of the PKZIP -d module tarnove-zipdel.so, the only part
// of the archive commands that loads libzip (and libcrypto with it).
#include "archiver/archive_guard.h"
#include "archiver/archive_module.h"
#include "zipdel/pkzip_delete.h"

extern "C" {

__attribute__((visibility("default"))) int tarnove_zipdel_pkzip_v2(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  return tarnove::RunGuarded(tarnove::RunPkzipDelete, "PKZIP", argc, argv, paths);
}

}  // extern "C"
