// SPDX-License-Identifier: GPL-2.0-or-later
#include "interpreter/archive_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>

#include "archiver/archive_module.h"
#include "dospath/dos_path.h"
#include "util/errno_text.h"
#include "util/program_dir.h"

namespace tarnove {

namespace {

using ArchiveEntry = int (*)(int argc, const char* const* argv, const tarnove_host_paths_v1* paths);

// What the module's path resolver resolves through.
struct HostPaths {
  ListingCache* listings;
  DriveLookup drives;
};

size_t ToHostForModule(void* context, const char* dos_path, char* host, size_t capacity) noexcept {
  try {
    const HostPaths& paths = *static_cast<const HostPaths*>(context);
    std::string path = ToHostPath(dos_path, paths.drives, paths.listings);
    if (path.size() < capacity) std::memcpy(host, path.c_str(), path.size() + 1);
    return path.size();
  } catch (...) {
    return SIZE_MAX;
  }
}

// The module `name` beside the running executable, or in the installed
// layout's place relative to it (CompanionPath), as an absolute path, so
// that dlopen never searches for it; false with the reason otherwise.
bool ModulePath(const char* name, std::string* path, std::string* error) {
  std::optional<std::string> module = CompanionPath(name);
  if (!module) {
    *error = errno != 0 ? "cannot read /proc/self/exe: " + ErrnoText(errno)
                        : "cannot tell where tarnove-cmd lives";
    return false;
  }
  *path = *module;
  return true;
}

ArchiveEntry LoadEntry(const char* module_name, const char* symbol, std::string* error) {
  std::string path;
  if (!ModulePath(module_name, &path, error)) return nullptr;
  // Never closed: the command's objects live until the process exits.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = ::dlerror();
    return nullptr;
  }
  void* entry = ::dlsym(module, symbol);
  if (entry == nullptr) {
    *error = path + " has no " + symbol + " (a module of another version?)";
    return nullptr;
  }
  return reinterpret_cast<ArchiveEntry>(entry);
}

int RunInModule(const char* word, const char* module_name, const char* symbol,
                const std::vector<std::string>& args, CommandIo& io) {
  std::string error;
  ArchiveEntry entry = LoadEntry(module_name, symbol, &error);
  if (entry == nullptr) {
    // The door reads a test report without warnings as a pass.
    bool testing = (std::strcmp(word, "PKUNZIP") == 0 || std::strcmp(word, "UNPACK") == 0) &&
                   !args.empty() && (args[0] == "-t" || args[0] == "-T");
    if (testing) {
      io.out << word << ": Warning! " << (args.size() > 1 ? args[1] : "")
             << " archive tools not available (" << error << ")\r\n";
    }
    io.err << "tarnove-cmd: " << word << " is not available: " << error << "\n";
    return 1;
  }
  io.out.flush();
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  if (io.listings == nullptr) return entry(static_cast<int>(args.size()), argv.data(), nullptr);
  HostPaths paths{io.listings, DriveLookupFromProcessEnvironment()};
  tarnove_host_paths_v1 resolver{&paths, ToHostForModule};
  return entry(static_cast<int>(args.size()), argv.data(), &resolver);
}

void* PreloadModule() {
  std::string path, error;
  if (!ModulePath(kArchiveModuleName, &path, &error)) return nullptr;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  if (void* preload = ::dlsym(module, kPreloadEntry)) reinterpret_cast<void (*)()>(preload)();
  return module;
}

}  // namespace

void PreloadArchiveModule() { (void)PreloadModule(); }

void PreloadArchiveModuleForPrivateCopies() {
  void* module = PreloadModule();
  if (module == nullptr) return;
  if (void* unflushed = ::dlsym(module, kUnflushedRewritesEntry)) {
    reinterpret_cast<void (*)()>(unflushed)();
  }
}

int RunPkunzipInModule(const std::vector<std::string>& args, CommandIo& io) {
  return RunInModule("PKUNZIP", kArchiveModuleName, kPkunzipEntry, args, io);
}

int RunUnpackInModule(const std::vector<std::string>& args, CommandIo& io) {
  return RunInModule("UNPACK", kArchiveModuleName, kUnpackEntry, args, io);
}

int RunPkzipInModule(const std::vector<std::string>& args, CommandIo& io) {
  return RunInModule("PKZIP", kArchiveModuleName, kPkzipEntry, args, io);
}

}  // namespace tarnove
