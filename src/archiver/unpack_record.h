// SPDX-License-Identifier: GPL-2.0-or-later
// PKUNZIP -o's side of the record of what was not unpacked (see
// util/not_unpacked.h): kept in the directory unpacked into, replaced as a
// whole (written to a temporary file, then renamed over), never edited in
// place.
#ifndef TARNOVE_ARCHIVER_UNPACK_RECORD_H_
#define TARNOVE_ARCHIVER_UNPACK_RECORD_H_

#include <string>
#include <vector>

#include "util/not_unpacked.h"

namespace tarnove {

class UnpackRecord {
 public:
  explicit UnpackRecord(int dir_fd) : dir_fd_(dir_fd) {}

  // Before anything is unpacked: keeps what the record already holds, from
  // an earlier command, or else makes it empty, which marks the directory
  // as being unpacked. False (errno set) when there is no record and none
  // can be made: then nothing may be unpacked.
  bool Begin();

  void Add(NotUnpacked entry) { added_.push_back(std::move(entry)); }
  bool empty() const { return added_.empty(); }

  // Writes the earlier entries and the added ones, or removes the record
  // when there are none. False (errno set) when that fails: the record of
  // Begin then stays, and the directory still fails.
  bool Finish();

 private:
  bool Replace(const std::string& content);

  int dir_fd_;
  std::string earlier_;  // the record's lines before this command
  std::vector<NotUnpacked> added_;
};

}  // namespace tarnove

#endif  // TARNOVE_ARCHIVER_UNPACK_RECORD_H_
