// The archive module's entry points, the only symbols it exports.
#include "interpreter/archive_module.h"

#include "archiver/archiver.h"
#include "interpreter/archive_guard.h"

extern "C" {

__attribute__((visibility("default"))) int tarnove_zip_pkunzip_v2(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  return tarnove::RunGuarded(tarnove::RunPkunzip, "PKUNZIP", argc, argv, paths);
}

__attribute__((visibility("default"))) int tarnove_zip_pkzip_v2(
    int argc, const char* const* argv, const tarnove_host_paths_v1* paths) {
  return tarnove::RunGuarded(tarnove::RunPkzip, "PKZIP", argc, argv, paths);
}

}  // extern "C"
