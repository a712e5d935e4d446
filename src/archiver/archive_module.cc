// The entry points of tarnove-zip.so, the only symbols it exports.
#include "archiver/archive_module.h"

#include "archiver/archive_guard.h"
#include "archiver/archiver.h"

extern "C" {

__attribute__((visibility("default"))) int tarnove_zip_pkunzip_v2(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  return tarnove::RunGuarded(tarnove::RunPkunzip, "PKUNZIP", argc, argv, paths);
}

__attribute__((visibility("default"))) int tarnove_zip_pkzip_v3(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  return tarnove::RunGuarded(tarnove::RunPkzip, "PKZIP", argc, argv, paths);
}

}  // extern "C"
