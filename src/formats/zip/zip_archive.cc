// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zip/zip_archive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "archiver/decode/crc32.h"
#include "archiver/decode/decoder.h"
#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

constexpr size_t kInputBuffer = 256 * 1024;
constexpr size_t kOutputBuffer = 256 * 1024;
// Below this much packed data (or twice as much unpacked) a second thread
// costs more than it saves.
constexpr uint64_t kThreadedMinimum = 8 * 1024 * 1024;

uint32_t UpdateCrc(uint32_t crc, std::span<const uint8_t> data) { return decode::Crc32(crc, data); }

// Methods whose streams carry their own end mark. Their decoders are
// allowed one byte past the declared size, so a member whose data hold
// more than it declares is told apart from one that is merely damaged.
bool HasEndMark(uint16_t method) {
  return method == 8 || method == 9 || method == 12 || method == 93 || method == 95;
}

// A streaming extractor finds the end of a stored member whose sizes follow
// its data by searching the data for a descriptor: the signature and the
// CRC of the bytes before it. One inside the data ends the member early
// for such an extractor, and the rest is searched for the next member, so
// a member that holds one is refused. The bytes are fed piece by piece;
// a descriptor across two pieces is seen through the last seven bytes
// kept.
class DescriptorWatch {
 public:
  // True once the bytes fed hold such a descriptor.
  bool Feed(std::span<const uint8_t> piece) {
    if (found_) return true;
    // Descriptors starting in the kept bytes, once eight bytes are there.
    uint8_t head[2 * kKept];
    size_t from_piece = std::min(piece.size(), kKept);
    std::memcpy(head, tail_, tail_size_);
    std::memcpy(head + tail_size_, piece.data(), from_piece);
    size_t head_size = tail_size_ + from_piece;
    uint32_t crc = tail_crc_;
    for (size_t j = 0; j < tail_size_ && j + 8 <= head_size; ++j) {
      if (IsDescriptor(head + j, crc)) return found_ = true;
      crc = decode::Crc32(crc, std::span<const uint8_t>(head + j, 1));
    }
    // Those starting in the piece and ending in it.
    uint32_t piece_crc = crc_;  // of the bytes before the piece
    size_t done = 0;            // bytes of the piece piece_crc covers
    for (size_t i = 0; i + 8 <= piece.size(); ++i) {
      const uint8_t* p =
          static_cast<const uint8_t*>(std::memchr(piece.data() + i, 'P', piece.size() - 7 - i));
      if (p == nullptr) break;
      i = static_cast<size_t>(p - piece.data());
      if (p[1] != 'K' || p[2] != 7 || p[3] != 8) continue;
      piece_crc = decode::Crc32(piece_crc, piece.subspan(done, i - done));
      done = i;
      if (IsDescriptor(p, piece_crc)) return found_ = true;
    }
    // Keep the last seven bytes seen and the CRC of all before them.
    if (piece.size() >= kKept) {
      tail_crc_ = decode::Crc32(piece_crc, piece.subspan(done, piece.size() - kKept - done));
      std::memcpy(tail_, piece.data() + piece.size() - kKept, kKept);
      tail_size_ = kKept;
    } else {
      uint8_t joined[2 * kKept];
      std::memcpy(joined, tail_, tail_size_);
      std::memcpy(joined + tail_size_, piece.data(), piece.size());
      size_t total = tail_size_ + piece.size();
      size_t keep = std::min(total, kKept);
      tail_crc_ = decode::Crc32(tail_crc_, std::span<const uint8_t>(joined, total - keep));
      std::memcpy(tail_, joined + total - keep, keep);
      tail_size_ = keep;
    }
    crc_ = decode::Crc32(crc_, piece);
    return false;
  }

 private:
  static constexpr size_t kKept = 7;
  static bool IsDescriptor(const uint8_t* p, uint32_t crc_before) {
    uint32_t stored = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                      static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
    return p[0] == 'P' && p[1] == 'K' && p[2] == 7 && p[3] == 8 && stored == crc_before;
  }

  uint8_t tail_[kKept];
  size_t tail_size_ = 0;
  uint32_t tail_crc_ = 0;  // of everything before tail_
  uint32_t crc_ = 0;       // of everything fed
  bool found_ = false;
};

}  // namespace

MemberReader::Buffer::~Buffer() {
  if (data != nullptr) ::munmap(data, size);
}

void MemberReader::Buffer::Reserve(size_t wanted) {
  if (wanted <= size) return;
  constexpr size_t kStep = 64 * 1024;
  wanted = (wanted + kStep - 1) / kStep * kStep;
  void* mapped =
      ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  if (data != nullptr) ::munmap(data, size);
  data = static_cast<uint8_t*>(mapped);
  size = wanted;
}

bool MemberReader::Read(int fd, const CentralEntry& entry, const MemberSink& sink,
                        std::string* reason) {
  if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) {
    *reason = entry.compressed_size > entry.uncompressed_size ? "yields more data than it declares"
                                                              : "yields less data than it declares";
    return false;
  }
  return Stream(fd, entry, sink, reason);
}

bool MemberReader::Finish(const CentralEntry& entry, uint64_t total, uint32_t crc,
                          std::string* reason) {
  if (total != entry.uncompressed_size) {
    *reason = "yields less data than it declares";
    return false;
  }
  if (crc != entry.crc) {
    *reason = "fails CRC check";
    return false;
  }
  return true;
}

bool MemberReader::Stream(int fd, const CentralEntry& entry, const MemberSink& sink,
                          std::string* reason) {
  decode::MemberMethod method;
  method.method = entry.method;
  method.flags = entry.flags;
  method.compressed_size = entry.compressed_size;
  method.uncompressed_size = entry.uncompressed_size;
  if (HasEndMark(entry.method) && method.uncompressed_size < UINT64_MAX) {
    ++method.uncompressed_size;
  }
  std::unique_ptr<decode::Decoder> decoder = decode::MakeDecoder(method, reason);
  if (!decoder) return false;
  // Room for the whole member where it is small; a decoder's output is
  // never empty.
  in_.Reserve(static_cast<size_t>(std::min<uint64_t>(kInputBuffer, entry.compressed_size)));
  out_.Reserve(static_cast<size_t>(
      std::min<uint64_t>(kOutputBuffer, std::max<uint64_t>(method.uncompressed_size, 4096))));
  const size_t in_size = in_.size;
  uint8_t* const in = in_.data;

  uint64_t read = 0;  // packed bytes read from the file
  size_t begin = 0;   // unconsumed input is in_[begin, end)
  size_t end = 0;
  uint64_t total = 0;  // bytes produced
  uint32_t crc = 0;
  bool stalled = false;
  std::optional<DescriptorWatch> watch;
  if (entry.method == 0 && (entry.flags & 0x0008) != 0) watch.emplace();
  for (;;) {
    // More input when the buffer is used up, or when the decoder could not
    // go on with what is left of it.
    if ((begin == end || stalled) && read < entry.compressed_size) {
      std::memmove(in, in + begin, end - begin);
      end -= begin;
      begin = 0;
      size_t want =
          static_cast<size_t>(std::min<uint64_t>(in_size - end, entry.compressed_size - read));
      if (want > 0) {
        if (!ReadFullAt(fd, in + end, want, entry.data_offset + read)) {
          *reason = errno == 0 ? "is truncated" : "cannot be read: " + ErrnoText(errno);
          return false;
        }
        end += want;
        read += want;
      }
    }
    bool last = read == entry.compressed_size;
    decode::DecodeStep step = decoder->Decode(std::span<const uint8_t>(in + begin, end - begin),
                                              last, std::span<uint8_t>(out_.data, out_.size));
    begin += step.consumed;
    if (step.produced > 0) {
      total += step.produced;
      if (total > entry.uncompressed_size) {
        *reason = "yields more data than it declares";
        return false;
      }
      std::span<const uint8_t> piece(out_.data, step.produced);
      crc = UpdateCrc(crc, piece);
      if (watch && watch->Feed(piece)) {
        *reason = "holds a data descriptor inside its data";
        return false;
      }
      if (sink && !sink(piece, reason)) return false;
    }
    if (step.status == decode::DecodeStatus::kEnd) {
      // Packed bytes after the end of the stream are where a streaming
      // extractor, which goes by the stream's end, finds the next member.
      if (HasEndMark(entry.method) && (begin < end || read < entry.compressed_size)) {
        *reason = "has data after the end of its stream";
        return false;
      }
      break;
    }
    if (step.status == decode::DecodeStatus::kDamaged) {
      *reason = decoder->Reason();
      return false;
    }
    bool progress = step.consumed > 0 || step.produced > 0;
    // A decoder that takes nothing from a full buffer, or from the last of
    // the data, will never end.
    if (!progress && (last || (stalled && end - begin == in_size))) {
      *reason = last ? "is truncated" : "has damaged data";
      return false;
    }
    stalled = !progress;
  }
  return Finish(entry, total, crc, reason);
}

void RunMemberJobs(const SoundArchive& archive, size_t jobs, int threads,
                   const std::function<void(MemberReader*, size_t)>& work) {
  // The work is the bytes unpacked as much as those read: the old methods
  // unpack small archives slowly.
  uint64_t declared = 0;
  for (const CentralEntry& entry : archive.directory.entries) {
    declared += std::min<uint64_t>(entry.uncompressed_size, kThreadedMinimum);
  }
  bool large = archive.size >= kThreadedMinimum || declared >= 2 * kThreadedMinimum;
  int helpers = threads > 1 && jobs > 1 && large ? threads - 1 : 0;
  std::atomic<size_t> next{0};
  auto run = [&] {
    MemberReader reader;
    for (size_t job; (job = next.fetch_add(1)) < jobs;) work(&reader, job);
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < helpers; ++i) {
    try {
      workers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started and this one do all the work
    }
  }
  run();
  for (std::thread& worker : workers) worker.join();
}

UniqueFd OpenArchiveFile(const std::string& host_path, ArchiveProblem* problem) {
  // O_NONBLOCK: a FIFO or a device named like an upload must not hold up
  // the command in open(); only regular files are archives.
  UniqueFd fd = OpenFile(host_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) {
    *problem = {ArchiveFault::kIo, "cannot be opened: " + ErrnoText(errno)};
    return fd;
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    *problem = {ArchiveFault::kIo, "cannot be opened: " + ErrnoText(errno)};
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    *problem = {ArchiveFault::kNotZip,
                S_ISDIR(info.st_mode) ? "is a directory, not a file" : "is not a regular file"};
    return UniqueFd();
  }
  // Reads are ordinary blocking ones from here.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<SoundArchive> OpenSoundArchive(int fd, ArchiveProblem* problem) {
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    *problem = {ArchiveFault::kIo, "cannot be read: " + ErrnoText(errno)};
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    *problem = {ArchiveFault::kNotZip, "is not a file"};
    return std::nullopt;
  }
  SoundArchive archive;
  archive.size = static_cast<uint64_t>(info.st_size);
  std::optional<CentralDirectory> directory = ReadCentralDirectory(fd, archive.size, problem);
  if (!directory) return std::nullopt;
  archive.directory = std::move(*directory);
  archive.fd = fd;
  return archive;
}

}  // namespace tarnove
