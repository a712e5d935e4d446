// SPDX-License-Identifier: GPL-2.0-or-later
// The door's files on the host, through the DOS view of host paths.
#ifndef TARNOVE_PLATFORM_FILE_SYSTEM_HOST_H_
#define TARNOVE_PLATFORM_FILE_SYSTEM_HOST_H_

#include <map>
#include <string>

#include "dospath/dos_name.h"
#include "dospath/dos_path.h"
#include "dospath/pinned_names.h"
#include "platform/file_system.h"
#include "util/private_dir.h"

namespace tarnove {

class HostFileSystem : public FileSystem {
 public:
  explicit HostFileSystem(DriveLookup drives) : drives_(std::move(drives)) {}

  std::unique_ptr<InputFile> OpenForReading(const std::string& path, int* error) override;
  std::unique_ptr<OutputFile> OpenForWriting(const std::string& path, WriteMode mode,
                                             int* error) override;
  int Delete(const std::string& path) override;
  int DeleteMatching(const std::string& pattern, int* deleted) override;
  int MakeDirectory(const std::string& path) override;
  int RemoveDirectory(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  std::optional<uint64_t> FileSize(const std::string& path) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  std::optional<FileStamp> Identity(const std::string& path) override;
  std::optional<std::string> ReadPart(const std::string& path, size_t count, bool from_end,
                                      FileStamp* stamp, int* error) override;
  // The pins go to the file that TARNOVE_PINNED_NAMES names, when it is
  // set, in a directory of this user's alone (made when missing, and marked
  // alive with a LifeLock for as long as this object lives).
  int PinNames(const std::string& directory) override;
  int Repin(const std::string& path) override;
  int CreateExclusive(const std::string& path) override;
  // Without `replace`: renameat2 with RENAME_NOREPLACE, or, on a file
  // system without it (NFS), link and unlink, which refuse a taken name too.
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  std::string HostLocation(const std::string& path) override;
  // flock(2). A lock file is deleted while still locked, and a lock taken
  // on a file that another process deleted meanwhile is taken again on the
  // file now there, so two processes never both hold one name.
  std::unique_ptr<FileLock> TryLock(const std::string& path, LockTarget target,
                                    int* error) override;
  int CheckWritableDirectory(const std::string& path) override;
  int CheckRoom(const std::string& path) override;

  // The host path a DOS path resolves to. The directory of an absolute
  // path (the configuration directory, the quarantine) is resolved once
  // for the run, while it is a directory; a directory removed or an entry
  // renamed through this object has every directory resolved again.
  std::string HostPath(const std::string& path);
  // The listings it resolves through, for commands run in this process's
  // image (tarnove-test's) to share.
  ListingCache& listings() { return listings_; }

 private:
  // Puts `pins` in force here and, through their file, in every command;
  // pins whose file cannot be written are put in force nowhere, so the
  // door and its commands never disagree.
  int KeepPins(NamePins pins);

  DriveLookup drives_;
  // For the whole run: the door resolves the same configuration path for
  // every upload.
  ListingCache listings_;
  // DOS directory -> the host directory it resolved to. The door forms
  // every path in the configuration directory from one string, and each
  // of its levels cost a stat per use: ten paths or more per upload.
  std::map<std::string, std::string> directories_;
  // Held once the run's directory is made for its pins: it tells the next
  // run whether this one is alive.
  LifeLock run_alive_;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_FILE_SYSTEM_HOST_H_
