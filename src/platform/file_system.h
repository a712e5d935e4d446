// SPDX-License-Identifier: GPL-2.0-or-later
// Files and directories as the door sees them. Every path is a DOS path, as
// the door forms it; the host implementation resolves it through the DOS
// view of host paths.
#ifndef TARNOVE_PLATFORM_FILE_SYSTEM_H_
#define TARNOVE_PLATFORM_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/line_reader.h"

namespace tarnove {

// A file open for reading. Closed when destroyed.
class InputFile : public ByteSource {};

// A file open for writing. Closed when destroyed; Close() reports whether
// everything written reached the file.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Returns 0 or the errno of the failure.
  virtual int Write(std::string_view data) = 0;
  // Flushes what was written to the disk. Returns 0 or errno.
  virtual int Sync() = 0;
  virtual int Close() = 0;
};

enum class WriteMode { kCreateOrEmpty, kAppend };

// What tells one file from another (its device and inode) and one state of
// a file from another (its size and modification time).
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp& other) const = default;
};

// An exclusive lock held by this process until the object is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

enum class LockTarget {
  kDirectory,  // the existing directory itself; nothing is created
  kLockFile,   // a file made when missing and deleted again on release
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // nullptr with *error set when the file cannot be opened.
  virtual std::unique_ptr<InputFile> OpenForReading(const std::string& path, int* error) = 0;
  // Creates a missing file; kCreateOrEmpty empties an existing one.
  virtual std::unique_ptr<OutputFile> OpenForWriting(const std::string& path, WriteMode mode,
                                                     int* error) = 0;
  // Deletes one file. Returns 0 or errno.
  virtual int Delete(const std::string& path) = 0;
  // Deletes every file (not directory) whose DOS name matches the wildcard
  // in the last component of `pattern` ("TARNOVE\*.*"). Finding nothing is
  // no error. Returns 0 or the errno of the first failure; *deleted counts
  // the files deleted.
  virtual int DeleteMatching(const std::string& pattern, int* deleted) = 0;
  virtual int MakeDirectory(const std::string& path) = 0;
  virtual int RemoveDirectory(const std::string& path) = 0;
  // True when `path` names an existing directory (a link is not one).
  virtual bool IsDirectory(const std::string& path) = 0;
  // The size of a regular file; nullopt when there is none.
  virtual std::optional<uint64_t> FileSize(const std::string& path) = 0;
  // True when both paths name the one existing file (a link is not followed).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // The stamp of the entry at `path` (a link is not followed); nullopt when
  // there is none, or when `path` is a pinned name whose file is gone or
  // was replaced (see PinNames).
  virtual std::optional<FileStamp> Identity(const std::string& path) = 0;
  // Up to `count` bytes of the regular file at `path`: its first ones, or
  // with `from_end` its last ones, read through one opening, and *stamp the
  // stamp of the file so opened. nullopt with *error set when it cannot be
  // read or is no regular file (a device or a pipe is not waited on).
  virtual std::optional<std::string> ReadPart(const std::string& path, size_t count, bool from_end,
                                              FileStamp* stamp, int* error) = 0;
  // Fixes the DOS names of the entries of `directory` ("" the current one)
  // for the rest of the run, in this process and in every command it runs
  // from now on: each name, once pinned, stays with its file and names no
  // other (dospath/pinned_names.h); entries that appear later get free
  // names. Pins made before stay. Returns 0 or errno.
  virtual int PinNames(const std::string& directory) = 0;
  // The pinned name `path` takes the identity of the file at its host name
  // now, once the run itself has replaced that file (an archive rewritten).
  // Returns 0, ENOENT when `path` is no pinned name with a file, or errno.
  virtual int Repin(const std::string& path) = 0;

  // Creates an empty file at `path` only when no entry is there, readable
  // and writable by its owner alone (0600, whatever the umask). Returns 0,
  // EEXIST when one is, or errno.
  virtual int CreateExclusive(const std::string& path) = 0;
  // Renames the file `from` to `to`. Unless `replace`, an existing `to` is
  // never replaced, not even by a rename racing with this one: EEXIST.
  // Returns 0 or errno.
  virtual int Rename(const std::string& from, const std::string& to, bool replace) = 0;
  // The absolute host path that `path` names.
  virtual std::string HostLocation(const std::string& path) = 0;
  // Takes an exclusive lock on `path` without waiting. nullptr with *error
  // EWOULDBLOCK when another process holds it, or another errno. A lock is
  // the process's own: other processes are kept out, not this one.
  virtual std::unique_ptr<FileLock> TryLock(const std::string& path, LockTarget target,
                                            int* error) = 0;
  // 0 when a file of 64 KiB can be written in the directory `path` now (it
  // is written, then deleted again) and its file system has 16 inodes free
  // (when it counts them); else the errno of why not, such as ENOSPC.
  virtual int CheckRoom(const std::string& path) = 0;
  // 0 when `path` names an existing directory (not a link) that this
  // process may create files in; else ENOENT, ENOTDIR, EACCES or the errno
  // of the failure.
  virtual int CheckWritableDirectory(const std::string& path) = 0;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_FILE_SYSTEM_H_
