// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/program_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>

#ifndef TARNOVE_COMPANION_DIR
#define TARNOVE_COMPANION_DIR "../lib/tarnove"
#endif
#ifndef TARNOVE_DOCDIR_FROM_PREFIX
#define TARNOVE_DOCDIR_FROM_PREFIX "share/doc/tarnove"
#endif

namespace tarnove {

const char kCompanionDirectory[] = TARNOVE_COMPANION_DIR;

namespace {

std::optional<std::string> ReadProgramDirectory() {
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

}  // namespace

std::optional<std::string> ProgramDirectory() {
  // Kept once told: a process runs one executable for its life, and the
  // command server's commands would each read the link again. A failure is
  // tried again next time.
  static std::optional<std::string> known;
  static std::mutex guard;
  std::lock_guard<std::mutex> lock(guard);
  if (!known) known = ReadProgramDirectory();
  return known;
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
