// SPDX-License-Identifier: GPL-2.0-or-later
// The host-file work of tarnove-test around the door's checks: its private
// directory, the copy of an upload that the checks act on, and putting the
// outcome back where the upload lies.
#ifndef TARNOVE_TESTER_UPLOAD_FILES_H_
#define TARNOVE_TESTER_UPLOAD_FILES_H_

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "util/private_dir.h"

namespace tarnove {

// What tells a file apart from the one that stood there before.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  mode_t mode = 0;
  bool regular = false;
  bool operator==(const FileIdentity& other) const;
};

// The identity of `path` (a link is not followed); nullopt with *error
// (errno) when there is nothing.
std::optional<FileIdentity> IdentityOf(const std::string& path, int* error);

// A new directory of this process's own (mkdtemp, mode 0700) under $TMPDIR,
// or /tmp when $TMPDIR is unset, long or holds a character that a command
// line cannot carry (its paths go onto the checks' command lines), with a
// life lock in it that *alive holds for as long as it lives. "" with
// *error when none can be made.
std::string MakeTesterDirectory(LifeLock* alive, int* error);

// Removes the directories that testers which are gone left where
// MakeTesterDirectory makes them (a board kills a tester that takes too
// long with SIGKILL).
void RemoveAbandonedTesterDirectories();

// Removes `path` and everything under it; no error when it is gone.
void RemoveTree(const std::string& path);

// Makes SIGTERM and SIGINT remove `private_dir` (and all it holds) before the
// process ends with 128 + the signal, using only calls that are safe in a
// signal handler. The upload itself is never in a half state: the tester
// changes it only by one rename or one unlink.
void RemoveOnTermination(const std::string& private_dir);

// Puts a copy of `original` at `target` (a new name): a hard link when both
// lie on one file system (the checks never write an archive in place, they
// replace it), else a copy of the bytes with the original's mode. 0 or
// errno.
int PlaceCopy(const std::string& original, const std::string& target);

// True when both files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);

// Replaces `original` by the bytes of `changed` without a moment in which
// it is missing or half-written: flushed and renamed into place on one
// file system, else copied to a new file beside it (flushed, the
// original's mode) and renamed over it. `changed`, which the commands that
// changed it need not have flushed, is gone afterwards. 0 or errno.
int WriteBack(const std::string& changed, const std::string& original, mode_t mode);

}  // namespace tarnove

#endif  // TARNOVE_TESTER_UPLOAD_FILES_H_
