// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a host directory's names, for the DOS view and the listing cache
// (internal to dospath).
#ifndef TARNOVE_DOSPATH_DIRECTORY_READER_H_
#define TARNOVE_DOSPATH_DIRECTORY_READER_H_

#include <dirent.h>

#include <string>
#include <vector>

namespace tarnove {

// Closes the directory stream it owns.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Opens `host_dir` ("" is the current directory) for reading; nullptr with
// *error set when it cannot be.
DIR* OpenDirectory(const std::string& host_dir, int* error);

// The names of a directory without "." and "..", in byte order, appended
// to *names. False with *error set when the directory cannot be read.
bool ReadSortedNames(DIR* dir, std::vector<std::string>* names, int* error);

}  // namespace tarnove

#endif  // TARNOVE_DOSPATH_DIRECTORY_READER_H_
