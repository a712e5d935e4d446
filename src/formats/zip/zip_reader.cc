// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zip/zip_reader.h"

#include <utility>

namespace tarnove::formats {
namespace {

// Presents a ZIP archive through the general reader interface. Opening reads and checks the
// directory, the constructor turns its entries into members in the same order, and a read goes by
// index to a MemberReader. ZIP faults are translated when opening fails. The descriptor is
// borrowed, so it must stay open while members are read.
Fault FaultOf(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::kNone:
      return Fault::kNone;
    case ArchiveFault::kNotZip:
      return Fault::kNotArchive;
    case ArchiveFault::kTruncated:
      return Fault::kTruncated;
    case ArchiveFault::kInconsistent:
    case ArchiveFault::kOverlap:
      return Fault::kInconsistent;
    case ArchiveFault::kUnsupported:
      return Fault::kUnsupported;
    case ArchiveFault::kIo:
      return Fault::kIo;
  }
  return Fault::kDamaged;
}

Member MemberOf(const CentralEntry& entry) {
  Member member;
  member.raw_name = entry.raw_name;
  member.method = ZipMethodName(entry.method);
  member.packed_size = entry.compressed_size;
  member.size = entry.uncompressed_size;
  member.dos_date = entry.dos_date;
  member.dos_time = entry.dos_time;
  member.crc = entry.crc;
  member.crc_bits = 32;
  member.directory = entry.IsDirectory();
  member.link = entry.IsSymlink();
  // An encrypted member is still listed; this text makes both read paths refuse it, since
  // MemberReader does not check for encryption itself.
  if (entry.IsEncrypted()) member.unreadable = "is encrypted";
  return member;
}

}  // namespace

ZipReader::ZipReader(SoundArchive archive) : archive_(std::move(archive)) {
  members_.reserve(archive_.directory.entries.size());
  for (const CentralEntry& entry : archive_.directory.entries) members_.push_back(MemberOf(entry));
}

// Shares reader_ and its buffers between calls, so calls on one object must not overlap.
bool ZipReader::Read(size_t index, const Sink& sink, std::string* reason) {
  if (!members_[index].unreadable.empty()) {
    *reason = members_[index].unreadable;
    return false;
  }
  return reader_.Read(archive_.fd, Entry(index), sink, reason);
}

void ZipReader::ReadConcurrently(
    std::span<const size_t> indices, int threads,
    const std::function<void(size_t index, const ReadOne& read)>& job) {
  RunMemberJobs(archive_, indices.size(), threads, [&](MemberReader* reader, size_t i) {
    // i is a position in indices, not a member: with indices {4, 9}, job 1 reads member 9.
    const size_t index = indices[i];
    // The callable refers to locals of this call, so job must not keep it after returning.
    job(index, [&](const Sink& sink, std::string* reason) {
      if (!members_[index].unreadable.empty()) {
        *reason = members_[index].unreadable;
        return false;
      }
      return reader->Read(archive_.fd, Entry(index), sink, reason);
    });
  });
}

// The size argument is ignored: OpenSoundArchive takes the size from fstat.
std::unique_ptr<ZipReader> OpenZipReader(int fd, uint64_t, Problem* problem) {
  ArchiveProblem zip_problem;
  std::optional<SoundArchive> archive = OpenSoundArchive(fd, &zip_problem);
  if (!archive) {
    *problem = {FaultOf(zip_problem.fault), zip_problem.reason};
    return nullptr;
  }
  return std::make_unique<ZipReader>(std::move(*archive));
}

std::unique_ptr<Reader> OpenZip(int fd, uint64_t size, Problem* problem) {
  return OpenZipReader(fd, size, problem);
}

}  // namespace tarnove::formats
