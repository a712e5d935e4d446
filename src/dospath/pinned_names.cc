// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/pinned_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <utility>

#include "dospath/directory_reader.h"
#include "util/environment.h"
#include "util/errno_text.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/host_path.h"

namespace tarnove {

namespace {

constexpr char kHeader[] = "tarnove-pinned-names 1\n";
// A table is a few lines per upload; anything far larger is not one.
constexpr size_t kMaxTableBytes = 64 * 1024 * 1024;

NamePins& ProcessPins() {
  static NamePins* pins = new NamePins;  // never destroyed: read until the process ends
  return *pins;
}

// The file the pins in force were read from, and how much of it. The door
// writes the table whole once, then only adds a line per name it pins
// again: a command forked from a command server that read the table
// already takes in only the lines added since.
struct LoadedTable {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
};

LoadedTable& LoadedFrom() {
  static LoadedTable* loaded = new LoadedTable;
  return *loaded;
}

FileKey KeyOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

PinnedDirectory* FindMutable(NamePins* pins, const FileKey& directory) {
  for (PinnedDirectory& pinned : pins->directories) {
    if (pinned.directory == directory) return &pinned;
  }
  return nullptr;
}

void Pin(PinnedDirectory* pinned, const std::string& host_name, const std::string& dos_name,
         const FileKey& file) {
  pinned->names.dos_name_of[host_name] = dos_name;
  pinned->names.host_name_of[dos_name] = host_name;
  pinned->file_of[host_name] = file;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// The blank-separated words of one line, up to six (more make a seventh,
// which no line has).
struct Words {
  std::string_view word[7];
  size_t size = 0;
  explicit Words(std::string_view line) {
    size_t start = 0;
    while (start <= line.size() && size < 7) {
      size_t blank = line.find(' ', start);
      if (blank == std::string_view::npos) blank = line.size();
      word[size++] = line.substr(start, blank - start);
      start = blank + 1;
    }
  }
  std::string_view operator[](size_t i) const { return word[i]; }
};

bool ParseNumber(std::string_view text, uint64_t* value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool IsPinnableDosName(std::string_view name) {
  if (!IsValid83Name(name)) return false;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

}  // namespace

const PinnedDirectory* NamePins::Find(const FileKey& directory) const {
  for (const PinnedDirectory& pinned : directories) {
    if (pinned.directory == directory) return &pinned;
  }
  return nullptr;
}

bool NamePins::HoldsDosName(std::string_view dos_name) const {
  for (const PinnedDirectory& pinned : directories) {
    if (pinned.names.host_name_of.count(std::string(dos_name)) != 0) return true;
  }
  return false;
}

const NamePins& PinnedNames() { return ProcessPins(); }

NamePins* MutablePinnedNames() {
  LoadedFrom() = LoadedTable();
  return &ProcessPins();
}

void SetPinnedNames(NamePins pins) {
  ProcessPins() = std::move(pins);
  LoadedFrom() = LoadedTable();
}

bool PinDirectory(const std::string& host_dir, NamePins* pins, int* error) {
  DirStream dir(OpenDirectory(host_dir, error));
  if (dir.get() == nullptr) return false;
  struct stat st;
  if (::fstat(dirfd(dir.get()), &st) != 0) {
    *error = errno;
    return false;
  }
  std::vector<std::string> names;
  if (!ReadSortedNames(dir.get(), &names, error)) return false;
  PinnedDirectory* pinned = FindMutable(pins, KeyOf(st));
  if (pinned == nullptr) {
    pins->directories.push_back({KeyOf(st), {}, {}});
    pinned = &pins->directories.back();
  }
  // Named over the entries still there, as ReadDosView names them.
  std::vector<std::string> present;
  std::vector<struct stat> entries;
  for (std::string& name : names) {
    struct stat entry;
    if (::fstatat(dirfd(dir.get()), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    present.push_back(std::move(name));
    entries.push_back(entry);
  }
  // The names this view gives are those every process sees from now on.
  // Directories are left out: no check acts on one as an upload, and the
  // run makes and removes its own work directory.
  std::vector<std::string> dos_names = AssignDosNames(present, &pinned->names);
  for (size_t i = 0; i < present.size(); ++i) {
    if (S_ISDIR(entries[i].st_mode) || pinned->names.dos_name_of.count(present[i]) != 0) continue;
    Pin(pinned, present[i], dos_names[i], KeyOf(entries[i]));
  }
  return true;
}

std::optional<Repinned> Repin(const std::string& host_dir, std::string_view dos_name,
                              NamePins* pins) {
  struct stat st;
  if (::stat(host_dir.empty() ? "." : host_dir.c_str(), &st) != 0) return std::nullopt;
  PinnedDirectory* pinned = FindMutable(pins, KeyOf(st));
  if (pinned == nullptr) return std::nullopt;
  auto it = pinned->names.host_name_of.find(std::string(dos_name));
  if (it == pinned->names.host_name_of.end()) return std::nullopt;
  const std::string path = host_dir.empty() || host_dir == "." ? it->second
                           : host_dir.back() == '/'            ? host_dir + it->second
                                                               : host_dir + "/" + it->second;
  struct stat entry;
  if (::lstat(path.c_str(), &entry) != 0 || S_ISDIR(entry.st_mode)) return std::nullopt;
  FileKey& file = pinned->file_of[it->second];
  Repinned repinned{pinned->directory, std::string(dos_name), file, KeyOf(entry)};
  file = repinned.now;
  return repinned;
}

void Undo(const Repinned& repinned, NamePins* pins) {
  PinnedDirectory* pinned = FindMutable(pins, repinned.directory);
  if (pinned == nullptr) return;
  auto it = pinned->names.host_name_of.find(repinned.dos_name);
  if (it != pinned->names.host_name_of.end()) pinned->file_of[it->second] = repinned.was;
}

std::string FormatPinnedNames(const NamePins& pins) {
  std::string text = kHeader;
  for (const PinnedDirectory& pinned : pins.directories) {
    text += "D " + std::to_string(pinned.directory.device) + " " +
            std::to_string(pinned.directory.inode) + "\n";
    // In the order of their DOS names, so one table always reads the same.
    std::map<std::string_view, std::string_view> in_order;
    for (const auto& [dos_name, host_name] : pinned.names.host_name_of) {
      in_order.emplace(dos_name, host_name);
    }
    for (const auto& [dos_name, host_name] : in_order) {
      const FileKey& file = pinned.file_of.at(std::string(host_name));
      text += "P " + std::to_string(file.device) + " " + std::to_string(file.inode) + " " +
              std::string(dos_name) + " " + Hex(host_name) + "\n";
    }
  }
  return text;
}

namespace {

// Applies the lines of `text` to *pins, each ending with LF; false at the
// first that is not a line of the table (and then *pins may hold the lines
// before it). With `repins_only`, only R lines are taken.
bool ApplyLines(std::string_view text, NamePins* pins, bool repins_only) {
  PinnedDirectory* current = pins->directories.empty() ? nullptr : &pins->directories.back();
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    const Words words(text.substr(0, end));
    text.remove_prefix(end + 1);
    FileKey key;
    if (words.size == 3 && words[0] == "D" && !repins_only) {
      if (!ParseNumber(words[1], &key.device) || !ParseNumber(words[2], &key.inode) ||
          pins->Find(key) != nullptr) {
        return false;
      }
      pins->directories.push_back({key, {}, {}});
      current = &pins->directories.back();
      // One line per name follows: room for them all at once.
      const size_t names = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      current->names.dos_name_of.reserve(names);
      current->names.host_name_of.reserve(names);
      current->file_of.reserve(names);
    } else if (words.size == 5 && words[0] == "P" && current != nullptr && !repins_only) {
      std::optional<std::string> host_name = Unhex(words[4]);
      if (!ParseNumber(words[1], &key.device) || !ParseNumber(words[2], &key.inode) ||
          !IsPinnableDosName(words[3]) || !host_name ||
          host_name->find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
          *host_name == "." || *host_name == ".." ||
          current->names.host_name_of.count(std::string(words[3])) != 0 ||
          current->names.dos_name_of.count(*host_name) != 0) {
        return false;
      }
      Pin(current, *host_name, std::string(words[3]), key);
    } else if (words.size == 6 && words[0] == "R") {
      FileKey directory;
      if (!ParseNumber(words[1], &directory.device) || !ParseNumber(words[2], &directory.inode) ||
          !ParseNumber(words[3], &key.device) || !ParseNumber(words[4], &key.inode)) {
        return false;
      }
      PinnedDirectory* pinned = FindMutable(pins, directory);
      if (pinned == nullptr) return false;
      auto it = pinned->names.host_name_of.find(std::string(words[5]));
      if (it == pinned->names.host_name_of.end()) return false;
      pinned->file_of[it->second] = key;
    } else {
      return false;
    }
  }
  return true;
}

std::string RepinLine(const Repinned& repinned) {
  return "R " + std::to_string(repinned.directory.device) + " " +
         std::to_string(repinned.directory.inode) + " " + std::to_string(repinned.now.device) +
         " " + std::to_string(repinned.now.inode) + " " + repinned.dos_name + "\n";
}

}  // namespace

std::optional<NamePins> ParsePinnedNames(std::string_view text) {
  if (text.size() > kMaxTableBytes || text.substr(0, sizeof kHeader - 1) != kHeader) {
    return std::nullopt;
  }
  NamePins pins;
  if (!ApplyLines(text.substr(sizeof kHeader - 1), &pins, false)) return std::nullopt;
  return pins;
}

int SavePinnedNames(const std::string& path, const NamePins& pins) {
  const std::string directory = DirectoryName(path);
  std::string temporary;
  UniqueFd file = CreateTempFileAt(AT_FDCWD, directory + "/.pinned-", &temporary);
  if (!file.valid()) return errno;
  int error = 0;
  if (!WriteAll(file.get(), FormatPinnedNames(pins))) error = errno;
  if (file.Close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

int AddRepin(const std::string& path, const Repinned& repinned) {
  UniqueFd file = OpenFile(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (!file.valid()) return errno;
  // One write of one short line: a reader sees all of it or none.
  if (!WriteAll(file.get(), RepinLine(repinned))) return errno;
  return file.Close() == 0 ? 0 : errno;
}

namespace {

// Reads `fd` from `offset` to its end into *text; false with errno set.
bool ReadFrom(int fd, uint64_t offset, std::string* text) {
  char buffer[16384];
  for (;;) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
    if (text->size() > kMaxTableBytes) {
      errno = EFBIG;
      return false;
    }
  }
}

}  // namespace

bool LoadPinnedNames(const Environment& environment, std::string* error) {
  const std::string path = environment.Get(kPinnedNamesEntry);
  if (path.empty()) {
    SetPinnedNames({});
    return true;
  }
  auto fail = [&](const std::string& why) {
    *error = "cannot read the run's names " + path + ": " + why;
    return false;
  };
  LoadedTable& loaded = LoadedFrom();
  // The door writes the table anew as a new file and adds lines to it
  // otherwise, never rewrites it in place: the same file of the same size
  // holds the same table. Most commands find it so and read nothing.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(ErrnoText(errno));
    SetPinnedNames({});
    return true;
  }
  const bool same_file = loaded.path == path && loaded.device == st.st_dev &&
                         loaded.inode == st.st_ino && !loaded.path.empty();
  if (same_file && loaded.size == static_cast<uint64_t>(st.st_size)) return true;
  UniqueFd file = OpenFile(path, O_RDONLY | O_NOFOLLOW);
  if (!file.valid() || ::fstat(file.get(), &st) != 0) {
    if (errno != ENOENT) return fail(ErrnoText(errno));
    SetPinnedNames({});
    return true;
  }
  if (same_file && loaded.device == st.st_dev && loaded.inode == st.st_ino &&
      loaded.size <= static_cast<uint64_t>(st.st_size)) {
    // Only the names pinned again since. A line that does not read (one
    // being added as this reads) sends the whole table to be read afresh.
    std::string added;
    if (ReadFrom(file.get(), loaded.size, &added) && ApplyLines(added, &ProcessPins(), true)) {
      loaded.size += added.size();
      return true;
    }
  }
  std::string text;
  if (!ReadFrom(file.get(), 0, &text)) return fail(ErrnoText(errno));
  std::optional<NamePins> pins = ParsePinnedNames(text);
  if (!pins) {
    *error = "the run's names " + path + " are not a table of names";
    return false;
  }
  SetPinnedNames(std::move(*pins));
  LoadedFrom() = {path, st.st_dev, st.st_ino, text.size()};
  return true;
}

const PinnedDirectory* PinsOfDirectory(const std::string& host_dir) {
  const NamePins& pins = PinnedNames();
  if (pins.empty()) return nullptr;
  struct stat st;
  if (::stat(host_dir.empty() ? "." : host_dir.c_str(), &st) != 0) return nullptr;
  return pins.Find(KeyOf(st));
}

const PinnedDirectory* PinsOfDirectory(uint64_t device, uint64_t inode) {
  const NamePins& pins = PinnedNames();
  return pins.empty() ? nullptr : pins.Find({device, inode});
}

const PinnedDirectory* PinsOfOpenDirectory(int dir_fd) {
  const NamePins& pins = PinnedNames();
  if (pins.empty()) return nullptr;
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return nullptr;
  return pins.Find(KeyOf(st));
}

}  // namespace tarnove
