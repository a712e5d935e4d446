// SPDX-License-Identifier: GPL-2.0-or-later
// ZIP archives opened for the archive commands: the project's own reading
// of the directory (central_directory.h), and member data read by pread
// through the decoder of each member's method, its size and CRC-32
// checked.
#ifndef TARNOVE_FORMATS_ZIP_ZIP_ARCHIVE_H_
#define TARNOVE_FORMATS_ZIP_ZIP_ARCHIVE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/zip/central_directory.h"
#include "util/fd.h"

namespace tarnove {

struct SoundArchive {
  int fd = -1;  // not owned
  uint64_t size = 0;
  CentralDirectory directory;
};

// Reads the directory of the open file `fd` (not owned; it must outlive the
// result). Returns nullopt with *problem set for anything that is not a
// sound archive.
std::optional<SoundArchive> OpenSoundArchive(int fd, ArchiveProblem* problem);

// Opens the archive at `host_path` for reading. Invalid, with *problem set
// ("cannot be opened: ..."), when it cannot be opened.
UniqueFd OpenArchiveFile(const std::string& host_path, ArchiveProblem* problem);

// Where a member's unpacked bytes go, piece by piece. Returns false, with
// *reason set ("cannot be written: ..."), to stop reading.
using MemberSink = std::function<bool(std::span<const uint8_t> data, std::string* reason)>;

// Reads members' data with buffers of its own: one per thread. Memory is
// its two buffers (at most 256 KiB each, no larger than the members need)
// and one decoder's state, whatever the member declares.
class MemberReader {
 public:
  // Reads the member's packed data to its end through its method's
  // decoder, handing each piece to `sink` (which may be empty), and checks
  // the size and CRC-32 that the directory declares. False with *reason
  // set ("fails CRC check", "has damaged data", "is packed with PPMd
  // (method 98), which cannot be read", ...) when the member is not sound.
  // An encrypted member is not read: callers say how they treat it.
  bool Read(int fd, const CentralEntry& entry, const MemberSink& sink, std::string* reason);

 private:
  // Grown to what a member needs, never cleared, mapped directly so that
  // what is freed goes back at once: a small archive touches few pages, and
  // a large one keeps no freed buffers in the allocator's arenas.
  struct Buffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();
    void Reserve(size_t wanted);
  };
  bool Stream(int fd, const CentralEntry& entry, const MemberSink& sink, std::string* reason);
  bool Finish(const CentralEntry& entry, uint64_t total, uint32_t crc, std::string* reason);

  Buffer in_;
  Buffer out_;
};

// Calls work(reader, job) for every job from 0 to jobs - 1, spread over up
// to `threads` threads, each with its own reader. One thread does it all
// when the archive is too small for more to pay.
void RunMemberJobs(const SoundArchive& archive, size_t jobs, int threads,
                   const std::function<void(MemberReader*, size_t)>& work);

}  // namespace tarnove

#endif  // TARNOVE_FORMATS_ZIP_ZIP_ARCHIVE_H_
