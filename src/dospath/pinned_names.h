// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS names a run fixes. Once the door has queued the uploads of a
// directory, every entry there but a directory keeps the DOS name it had
// for the rest of the run, in every process of the run (the door, each
// tarnove-cmd, an interpreter of the sysop's own that runs tarnove-cmd),
// and the file each name stands for is known by its identity (device and
// inode). An upload that lands mid-run is given a free alias, never one in
// use; a pinned name whose file was replaced or removed names no file at
// all, so that no command ever acts on another upload under its name.
//
// A process holds one table of pins (PinnedNames()), which ToHostPath,
// ReadDosView and ToDosLocation consult. The door keeps it in a file of the
// run's own directory, named by the environment entry TARNOVE_PINNED_NAMES,
// and every command of the run reads that file at its start
// (LoadPinnedNames).
#ifndef TARNOVE_DOSPATH_PINNED_NAMES_H_
#define TARNOVE_DOSPATH_PINNED_NAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dospath/dos_name.h"

namespace tarnove {

class Environment;

// Names the file of the run's pins; set for every command of a run.
inline constexpr char kPinnedNamesEntry[] = "TARNOVE_PINNED_NAMES";

// What tells one file (or directory) from another.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileKey& other) const = default;
};

// The pins of one directory.
struct PinnedDirectory {
  FileKey directory;
  FixedNames names;
  std::unordered_map<std::string, FileKey> file_of;  // by host name
};

struct NamePins {
  std::vector<PinnedDirectory> directories;

  bool empty() const { return directories.empty(); }
  const PinnedDirectory* Find(const FileKey& directory) const;
  // True when some directory has `dos_name` pinned: the test that comes
  // before any directory is looked at.
  bool HoldsDosName(std::string_view dos_name) const;
};

// The pins of this process; empty until set or loaded.
const NamePins& PinnedNames();
void SetPinnedNames(NamePins pins);
// For the owner of the run's pins (the door's file system), to pin a name
// again in place; the next LoadPinnedNames reads the file afresh.
NamePins* MutablePinnedNames();

// Pins every entry of host directory `host_dir` ("" or "." for the current
// one) but its directories, in *pins: a name pinned already keeps its DOS
// name and identity, every other takes the DOS name the view gives it now
// (which, with the pins, is never one of theirs). False with *error set
// when the directory cannot be read.
bool PinDirectory(const std::string& host_dir, NamePins* pins, int* error);

// A name pinned again: in `directory`, `dos_name` stood for `was` and now
// stands for `now`.
struct Repinned {
  FileKey directory;
  std::string dos_name;
  FileKey was;
  FileKey now;
};

// The entry of `host_dir` pinned under `dos_name` takes the identity of the
// file its host name holds now: for a file the run itself has replaced (an
// archive rewritten whole). nullopt when `dos_name` is not pinned there or
// nothing but a directory is at its host name.
std::optional<Repinned> Repin(const std::string& host_dir, std::string_view dos_name,
                              NamePins* pins);
// Takes a Repin back.
void Undo(const Repinned& repinned, NamePins* pins);

// The file form: a first line "tarnove-pinned-names 1", then per directory
// "D DEVICE INODE" and per name "P DEVICE INODE DOSNAME HEXHOSTNAME", each
// ending with LF (host names in hexadecimal, so any byte may be in one);
// then a line "R DIRDEVICE DIRINODE DEVICE INODE DOSNAME" for each name
// pinned again since, in its order.
std::string FormatPinnedNames(const NamePins& pins);
// nullopt for anything that is not that form, whole.
std::optional<NamePins> ParsePinnedNames(std::string_view text);

// Writes `pins` to `path` whole (a temporary file beside it, renamed over
// it), so a command never reads half a table. 0 or errno.
int SavePinnedNames(const std::string& path, const NamePins& pins);

// Adds the R line of `repinned` to the table at `path`: a file replaced
// whole on every name pinned again would cost a flush of it each time on
// file systems that flush a file that replaces another (ext4). The door
// adds it between its commands, never while one of its commands reads the
// table. 0 or errno.
int AddRepin(const std::string& path, const Repinned& repinned);

// Sets this process's pins from the file that TARNOVE_PINNED_NAMES names in
// `environment`: none when the entry is unset or the file does not exist
// (the run has pinned nothing yet). A file that is the one the pins in
// force were read from, unchanged, is not read again. False with *error
// set when the file cannot be read or is no table of pins: then no name
// may be trusted.
bool LoadPinnedNames(const Environment& environment, std::string* error);

// For the DOS view: the pins of the directory `host_dir` ("" is the
// current one), of the one open at `dir_fd`, or of the one with that
// identity; null when it has none.
const PinnedDirectory* PinsOfDirectory(const std::string& host_dir);
const PinnedDirectory* PinsOfOpenDirectory(int dir_fd);
const PinnedDirectory* PinsOfDirectory(uint64_t device, uint64_t inode);

}  // namespace tarnove

#endif  // TARNOVE_DOSPATH_PINNED_NAMES_H_
