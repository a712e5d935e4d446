#include "util/program_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#ifndef TARNOVE_COMPANION_DIR
#define TARNOVE_COMPANION_DIR "../lib/tarnove"
#endif
#ifndef TARNOVE_DOCDIR_FROM_PREFIX
#define TARNOVE_DOCDIR_FROM_PREFIX "share/doc/tarnove"
#endif

namespace tarnove {

const char kCompanionDirectory[] = TARNOVE_COMPANION_DIR;

std::optional<std::string> ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t size = ::readlink("/proc/self/exe", path, sizeof path);
  if (size < 0) return std::nullopt;
  // A target that fills the buffer may have been cut short.
  if (size == 0 || static_cast<size_t>(size) == sizeof path || path[0] != '/') {
    errno = 0;
    return std::nullopt;
  }
  std::string self(path, static_cast<size_t>(size));
  size_t slash = self.rfind('/');
  return slash == 0 ? "/" : self.substr(0, slash);
}

std::optional<std::string> CompanionPath(const std::string& name) {
  std::optional<std::string> directory = ProgramDirectory();
  if (!directory) return std::nullopt;
  const std::string beside = *directory + "/" + name;
  struct stat st;
  if (::stat(beside.c_str(), &st) == 0) return beside;
  const std::string installed = *directory + "/" + kCompanionDirectory + "/" + name;
  if (::stat(installed.c_str(), &st) == 0) return installed;
  return beside;
}

std::optional<std::string> InstalledGuidesDirectory() {
  std::optional<std::string> directory = ProgramDirectory();
  if (!directory) return std::nullopt;
  std::error_code error;
  const std::filesystem::path guides =
      std::filesystem::canonical(*directory + "/../" TARNOVE_DOCDIR_FROM_PREFIX, error);
  if (error || !std::filesystem::is_directory(guides, error)) return std::nullopt;
  return guides.string();
}

}  // namespace tarnove
