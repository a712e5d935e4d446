// SPDX-License-Identifier: GPL-2.0-or-later
// A ZIP archive as one more formats::Reader: the directory read and checked
// by central_directory.h, each member decoded by zip_archive.h's member
// reader. Unlike the streamed formats, a ZIP's members can be read in any
// order and at once, each from its own extent: ReadConcurrently spreads
// them over threads where the archive is large enough for that to pay.
#ifndef TARNOVE_FORMATS_ZIP_ZIP_READER_H_
#define TARNOVE_FORMATS_ZIP_ZIP_READER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "formats/zip/zip_archive.h"

namespace tarnove::formats {

class ZipReader final : public Reader {
 public:
  explicit ZipReader(SoundArchive archive);

  std::string Format() const override { return "ZIP"; }
  const std::vector<Member>& Members() const override { return members_; }
  // Any member, in any order, any number of times. An encrypted member is
  // not read (its Member says "is encrypted").
  bool Read(size_t index, const Sink& sink, std::string* reason) override;

  // The central entry member `index` was made from.
  const CentralEntry& Entry(size_t index) const { return archive_.directory.entries[index]; }

  // Reads one member as Read does, with the buffers of the thread it runs on.
  using ReadOne = std::function<bool(const Sink& sink, std::string* reason)>;
  // Calls job(index, read) once for every index in `indices`, spread over up
  // to `threads` threads (one when the archive is too small for more to
  // pay); `read` reads member `index`. Returns when every job has ended.
  void ReadConcurrently(std::span<const size_t> indices, int threads,
                        const std::function<void(size_t index, const ReadOne& read)>& job);

 private:
  SoundArchive archive_;
  std::vector<Member> members_;
  MemberReader reader_;
};

// Opens the ZIP archive in `fd` (not owned; it must outlive the reader),
// `size` bytes long, as OpenFunction does; `size` must be the file's.
std::unique_ptr<ZipReader> OpenZipReader(int fd, uint64_t size, Problem* problem);
std::unique_ptr<Reader> OpenZip(int fd, uint64_t size, Problem* problem);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_ZIP_ZIP_READER_H_
