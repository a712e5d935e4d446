// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zip/zip_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "formats/zip/zip_records.h"
#include "util/errno_text.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

using zip::Get16;
using zip::Get32;
using zip::Put16;
using zip::Put32;
using zip::Put64;

// Writes an archive again without some members, guided by a directory that has already been read.
// WriteWithout first copies the stub and the kept local records, noting where each lands, then
// writes the central entries with those new offsets, and last the end records with the new count,
// size and offset. Each stage needs positions settled by the one before, so their order is fixed.
// Writer holds both descriptors and the running count of bytes written, and sets the shared reason
// when a step fails, so callers need only return false.
class Writer {
 public:
  Writer(int in, int out, std::string* reason) : in_(in), out_(out), reason_(reason) {}

  // Counted from the first byte this Writer put out, stub included, whatever position `out` began
  // at. The new archive's offsets come from it, so all output has to pass through Copy or Write.
  uint64_t written() const { return written_; }

  bool Copy(uint64_t from, uint64_t size) {
    if (!CopyBytes(in_, from, out_, size)) {
      *reason_ =
          errno == 0 ? "cannot be copied: it ended early" : "cannot be copied: " + ErrnoText(errno);
      return false;
    }
    written_ += size;
    return true;
  }

  bool Read(uint64_t from, size_t size, std::string* bytes) {
    bytes->resize(size);
    if (ReadFullAt(in_, bytes->data(), size, from)) return true;
    *reason_ =
        errno == 0 ? "cannot be read: it ended early" : "cannot be read: " + ErrnoText(errno);
    return false;
  }

  bool Write(const std::string& bytes) {
    if (!WriteAll(out_, bytes)) {
      *reason_ = "cannot be written: " + ErrnoText(errno);
      return false;
    }
    written_ += bytes.size();
    return true;
  }

  bool Fail(const std::string& why) {
    *reason_ = why;
    return false;
  }

 private:
  int in_;
  int out_;
  std::string* reason_;
  uint64_t written_ = 0;
};

unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Points the central entry in `record` at `offset`: in its fixed part, or
// in its Zip64 block where the fixed part says it is there.
bool SetLocalOffset(std::string& record, uint64_t offset) {
  unsigned char* p = Bytes(record);
  if (Get32(p + 42) != 0xffffffff) {
    // 0xffffffff itself is refused too, since readers take it as the sign to look in the Zip64
    // block. No such block is added to an entry that lacks one; the rewrite fails instead.
    if (offset >= 0xffffffff) return false;
    Put32(p + 42, static_cast<uint32_t>(offset));
    return true;
  }
  size_t name = Get16(p + 28);
  unsigned char* extra = p + zip::kCentralSize + name;
  zip::Zip64Extra block = zip::FindZip64Extra(extra, Get16(p + 30));
  // The block holds only the saturated values, in the order size, packed size, offset. The offset
  // is thus at byte 0 when neither size is saturated, at 8 when one is, and at 16 when both are.
  size_t skip = (Get32(p + 24) == 0xffffffff ? 8 : 0) + (Get32(p + 20) == 0xffffffff ? 8 : 0);
  if (block.data == nullptr || skip + 8 > block.size) return false;
  Put64(extra + block.offset + skip, offset);
  return true;
}

// In a Zip64 archive a classic field is kept saturated where it was, so
// that readers look in the Zip64 record as before; else it gets the new
// value.
void Set16(unsigned char* p, uint64_t value, bool zip64) {
  // The cast keeps the low 16 bits: a count of 65537 is stored as 1.
  if (!zip64 || Get16(p) != 0xffff) Put16(p, static_cast<uint16_t>(value));
}
// False when the value does not fit below 0xffffffff. A field left saturated succeeds whatever the
// value, as the Zip64 record carries the real one.
bool Set32(unsigned char* p, uint64_t value, bool zip64) {
  if (zip64 && Get32(p) == 0xffffffff) return true;
  if (value >= 0xffffffff) return false;
  Put32(p, static_cast<uint32_t>(value));
  return true;
}

}  // namespace

bool WriteWithout(int in, const CentralDirectory& directory, const std::vector<bool>& keep, int out,
                  std::string* reason) {
  const std::vector<CentralEntry>& entries = directory.entries;
  const EndRecord& end = directory.end;
  Writer w(in, out, reason);
  if (!w.Copy(0, directory.stub_size)) return false;

  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indices and not the entries, because the central entries are later written in their own
  // order, which may differ from that of the data.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset;
  });
  std::vector<uint64_t> offsets(entries.size());
  for (size_t i : order) {
    if (!keep[i]) continue;
    const CentralEntry& entry = entries[i];
    // Taken before Copy moves written() on, and stored by directory position for the loop over
    // central entries. With no stub, dropping a first member of 100 bytes moves the one at 100 to
    // 0.
    offsets[i] = w.written();
    if (!w.Copy(entry.local_header_offset, entry.record_end - entry.local_header_offset)) {
      return false;
    }
  }

  const uint64_t directory_offset = w.written();
  uint64_t count = 0;
  std::string record;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!keep[i]) continue;
    if (!w.Read(entries[i].central_offset, zip::kCentralSize, &record)) return false;
    const unsigned char* p = Bytes(record);
    // Worked out before the second Read, which resizes `record` and may move the bytes `p` points
    // at.
    size_t rest = size_t{Get16(p + 28)} + Get16(p + 30) + Get16(p + 32);
    if (!w.Read(entries[i].central_offset, zip::kCentralSize + rest, &record)) return false;
    if (!SetLocalOffset(record, offsets[i])) {
      return w.Fail("cannot be rewritten: a member would lie beyond 4 GiB");
    }
    if (!w.Write(record)) return false;
    ++count;
  }
  const uint64_t directory_size = w.written() - directory_offset;

  if (end.zip64) {
    // The locator ends where the end record begins: with the end record at 1076 it starts at 1056.
    // Reading from the Zip64 record up to there also carries along any extra data the record has.
    uint64_t locator_offset = end.offset - zip::kZip64LocatorSize;
    std::string zip64;
    if (!w.Read(end.zip64_record_offset, locator_offset - end.zip64_record_offset, &zip64)) {
      return false;
    }
    // The count goes in twice, as the entries on this disk and the entries in all.
    Put64(Bytes(zip64) + 24, count);
    Put64(Bytes(zip64) + 32, count);
    Put64(Bytes(zip64) + 40, directory_size);
    Put64(Bytes(zip64) + 48, directory_offset);
    std::string locator;
    if (!w.Read(locator_offset, zip::kZip64LocatorSize, &locator)) return false;
    // The Zip64 record is written next, so its position has to be taken before that Write.
    Put64(Bytes(locator) + 8, w.written());
    if (!w.Write(zip64) || !w.Write(locator)) return false;
  }

  std::string tail;
  if (!w.Read(end.offset, zip::kEndSize + end.comment.size(), &tail)) return false;
  unsigned char* p = Bytes(tail);
  // Some archivers store only the low 16 bits of a larger count; the same
  // is done here.
  Set16(p + 8, count, end.zip64);
  Set16(p + 10, count, end.zip64);
  if (!Set32(p + 12, directory_size, end.zip64) || !Set32(p + 16, directory_offset, end.zip64)) {
    return w.Fail("cannot be rewritten: its directory would lie beyond 4 GiB");
  }
  return w.Write(tail);
}

}  // namespace tarnove
