// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/unpack_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/errno_text.h"
#include "util/fd.h"
#include "util/file_io.h"

namespace tarnove {

namespace {

constexpr char kTempPrefix[] = ".pkunzip-record-";

// The record's bytes; false when there is none. A record that cannot be
// read is kept as one line saying so, so it still fails.
bool ReadRecord(int dir_fd, std::string* content) {
  UniqueFd fd = OpenFileAt(dir_fd, kNotUnpackedFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid() && errno == ENOENT) return false;
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *content = NotUnpackedLine({"", "", "the record of what was not unpacked cannot be read"});
    return true;
  }
  content->resize(static_cast<size_t>(info.st_size));
  if (!content->empty() && !ReadFullAt(fd.get(), content->data(), content->size(), 0)) {
    *content = NotUnpackedLine({"", "", "the record of what was not unpacked cannot be read"});
  }
  // An empty record is a command's that never finished it: it stays so.
  if (content->empty()) *content = NotUnpackedLine(UnfinishedEntry(""));
  return true;
}

}  // namespace

bool UnpackRecord::Replace(const std::string& content) {
  std::string temp;
  UniqueFd fd = CreateTempFileAt(dir_fd_, kTempPrefix, &temp, 0644);
  if (!fd.valid()) return false;
  bool ok = WriteAll(fd.get(), content) && fd.Close() == 0 &&
            ::renameat(dir_fd_, temp.c_str(), dir_fd_, kNotUnpackedFile) == 0;
  if (!ok) {
    int error = errno;
    ::unlinkat(dir_fd_, temp.c_str(), 0);
    errno = error;
  }
  return ok;
}

bool UnpackRecord::Begin() {
  // An empty record reads as a command that did not finish; made with
  // O_EXCL, it is this command's own, and needs no more than its name.
  UniqueFd fd =
      OpenFileAt(dir_fd_, kNotUnpackedFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd.valid()) return true;
  if (errno != EEXIST) return false;
  // An earlier command's record fails the directory whatever comes; its
  // entries stay.
  ReadRecord(dir_fd_, &earlier_);
  return true;
}

bool UnpackRecord::Finish() {
  std::string content = earlier_;
  for (const NotUnpacked& entry : added_) content += NotUnpackedLine(entry);
  if (content.empty()) return ::unlinkat(dir_fd_, kNotUnpackedFile, 0) == 0 || errno == ENOENT;
  return Replace(content);
}

}  // namespace tarnove
