// SPDX-License-Identifier: GPL-2.0-or-later
// What both archive modules do around a command.
#include "archiver/archive_guard.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <new>
#include <string>

#include "command/fd_stream.h"
#include "command/run_handler.h"
#include "dospath/dos_path.h"

namespace tarnove {
namespace {

// A command stopped by an exception. Whatever a test wrote before it
// stopped, the archive has not passed, so the report gets a warning.
int ReportStop(const char* word, int argc, const char* const* argv, const char* what) noexcept {
  try {
    bool testing = (std::strcmp(word, "PKUNZIP") == 0 || std::strcmp(word, "UNPACK") == 0) &&
                   argc == 2 &&
                   (std::strcmp(argv[0], "-t") == 0 || std::strcmp(argv[0], "-T") == 0);
    if (testing) {
      FdOutputStream out(STDOUT_FILENO);
      out << word << ": Warning! " << argv[1] << " could not be tested (" << what << ")\r\n";
    }
    std::cerr << "tarnove-cmd: " << word << " stopped: " << what << "\n";
  } catch (...) {
  }
  return 1;
}

// The caller's resolver as a function of this module's library; its own
// ToHostPath when the caller cannot tell.
std::function<std::string(std::string_view)> ToHostThrough(const tarnove_host_paths_v1* paths) {
  if (paths == nullptr || paths->to_host == nullptr) return {};
  return [paths](std::string_view dos_path) {
    std::string dos(dos_path);
    std::string host(256, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      size_t length = paths->to_host(paths->context, dos.c_str(), host.data(), host.size());
      if (length == SIZE_MAX) break;
      if (length < host.size()) {
        host.resize(length);
        return host;
      }
      host.assign(length + 1, '\0');
    }
    return ToHostPath(dos, DriveLookupFromProcessEnvironment());
  };
}

}  // namespace

int RunGuarded(CommandHandler handler, const char* word, int argc, const char* const* argv,
               const tarnove_host_paths_v1* paths) {
  try {
    return RunHandler(handler, std::vector<std::string>(argv, argv + argc), nullptr,
                      ToHostThrough(paths));
  } catch (const std::bad_alloc&) {
    // The process's memory bound struck (archiver/memory_bound.h).
    return ReportStop(word, argc, argv, "it needs more memory than the command may use");
  } catch (const std::exception& e) {
    return ReportStop(word, argc, argv, e.what());
  } catch (...) {
    return ReportStop(word, argc, argv, "unknown error");
  }
}

}  // namespace tarnove
