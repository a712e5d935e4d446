// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/common/archive_input.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "archiver/decode/crc32.h"
#include "formats/common/crc16.h"
#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove::formats {
namespace {

// Pulls one member's packed bytes out of the archive, pushes them through a decoder and hands the
// decoded pieces to a sink, counting and checksumming them on the way. StreamMember runs the loop
// and gets its input through ArchiveInput::Read, which checks the range against the archive's
// length before it touches the descriptor. The size and CRC verdicts come after the last piece, so
// a sink may already hold data of a member that then fails.
constexpr size_t kInputBuffer = 64 << 10;
constexpr size_t kOutputBuffer = 64 << 10;

}  // namespace

bool PlausibleDosTime(uint16_t date, uint16_t time) {
  int month = (date >> 5) & 0x0F, day = date & 0x1F;
  int hours = time >> 11, minutes = (time >> 5) & 0x3F, seconds = (time & 0x1F) * 2;
  // The day needs no upper bound, since five bits stop at 31. A stored seconds value of 30 doubles
  // to 60 and is refused.
  return month >= 1 && month <= 12 && day >= 1 && hours < 24 && minutes < 60 && seconds < 60;
}

bool ArchiveInput::Read(uint64_t offset, std::span<uint8_t> out, Problem* problem) const {
  // Subtracting keeps offset + out.size() from wrapping around: with a size of 100 and an offset
  // of 90, a 20-byte read fails because 20 > 10.
  if (offset > size_ || out.size() > size_ - offset) {
    *problem = {Fault::kTruncated, "is truncated"};
    return false;
  }
  if (out.empty()) return true;
  if (!ReadFullAt(fd_, out.data(), out.size(), offset)) {
    if (errno == 0) {
      *problem = {Fault::kTruncated, "is truncated"};
    } else {
      *problem = {Fault::kIo, "cannot be read: " + ErrnoText(errno)};
    }
    return false;
  }
  return true;
}

bool StreamMember(const ArchiveInput& input, const PackedMember& member, decode::Decoder* decoder,
                  const Sink& sink, std::string* reason) {
  std::vector<uint8_t> in(
      static_cast<size_t>(std::min<uint64_t>(kInputBuffer, member.packed_size)));
  std::vector<uint8_t> out(kOutputBuffer);
  uint64_t read = 0;
  size_t begin = 0, end = 0;
  uint64_t total = 0;
  uint32_t crc = 0;
  for (;;) {
    if (begin == end && read < member.packed_size) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(in.size(), member.packed_size - read));
      Problem problem;
      if (!input.Read(member.offset + read, std::span<uint8_t>(in.data(), want), &problem)) {
        *reason = problem.reason;
        return false;
      }
      begin = 0;
      end = want;
      read += want;
    }
    // Becomes true once the final chunk is in the buffer, though several Decode calls may still be
    // needed to drain it. An empty member has it true on the first pass.
    bool last = read == member.packed_size;
    decode::DecodeStep step =
        decoder->Decode(std::span<const uint8_t>(in.data() + begin, end - begin), last, out);
    begin += step.consumed;
    if (step.produced > 0) {
      total += step.produced;
      // Checked before the sink runs, so the sink is never handed more than the declared size.
      if (total > member.size) {
        *reason = "yields more data than it declares";
        return false;
      }
      std::span<const uint8_t> piece(out.data(), step.produced);
      if (member.crc_bits == 16) {
        crc = Crc16(static_cast<uint16_t>(crc), piece);
      } else if (member.crc_bits == 32) {
        crc = decode::Crc32(crc, piece);
      }
      if (sink && !sink(piece, reason)) return false;
    }
    if (step.status == decode::DecodeStatus::kEnd) break;
    if (step.status == decode::DecodeStatus::kDamaged) {
      *reason = decoder->Reason();
      return false;
    }
    // No progress is excused only when the buffer is drained and packed bytes remain, because the
    // next pass then refills it.
    if (step.consumed == 0 && step.produced == 0 && (last || begin != end)) {
      // The decoders take all they are given into their own queues, so a
      // call without progress means the stream cannot go on.
      *reason = last ? "is truncated" : "has damaged data";
      return false;
    }
  }
  if (total != member.size) {
    *reason = "yields less data than it declares";
    return false;
  }
  if (member.crc_bits != 0 && crc != member.crc) {
    *reason = "fails CRC check";
    return false;
  }
  return true;
}

}  // namespace tarnove::formats
