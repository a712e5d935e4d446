// SPDX-License-Identifier: GPL-2.0-or-later
// The archive's own directory, read straight from the file: the end record,
// every central directory entry with its local-header offset, and the
// extent of each member's record. A ZIP is read one way only: its bytes
// must be an optional stub, the listed members' local records (header,
// data, data descriptor) with nothing between them, the central directory,
// the Zip64 end record and locator when present, the end record and its
// comment, then nothing but transfer padding (Ctrl-Z, NUL, CR, LF). So no
// other extractor can find a member, a directory or an end record that
// this reading did not list. From the directory alone, before anything is
// inflated, the commands also refuse members that share bytes (the
// non-recursive zip bombs), records that contradict each other and parts
// past the end of the file; the member reader (zip_archive.h) then decodes
// each member from its extent.
#ifndef TARNOVE_FORMATS_ZIP_CENTRAL_DIRECTORY_H_
#define TARNOVE_FORMATS_ZIP_CENTRAL_DIRECTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnove {

struct CentralEntry {
  std::string raw_name;  // the stored bytes, not re-encoded
  uint16_t version_made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint32_t external_attributes = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint64_t data_offset = 0;     // first byte of the member's data
  uint64_t record_end = 0;      // past its data and its data descriptor, if any
  uint64_t central_offset = 0;  // of its central directory entry

  bool IsEncrypted() const { return (flags & 0x0001) != 0; }
  // A name that ends in a separator and holds no data.
  bool IsDirectory() const;
  // A Unix symbolic link (its data is the target's text).
  bool IsSymlink() const;
};

struct EndRecord {
  uint64_t offset = 0;               // of the end-of-central-directory record
  uint64_t record_end = 0;           // past its comment; only padding follows
  uint64_t zip64_record_offset = 0;  // of the Zip64 end record; 0 without one
  bool zip64 = false;
  uint64_t entry_count = 0;
  uint64_t directory_offset = 0;  // in the file, `offset_shift` added
  uint64_t directory_size = 0;
  // Bytes in front of the archive that its own offsets do not count (a
  // program put in front of it unadjusted, as `cat sfx.exe a.zip` makes);
  // every offset of the directory is taken with them added.
  uint64_t offset_shift = 0;
  std::string comment;
};

enum class ArchiveFault {
  kNone,
  kNotZip,        // no end record and no local header at the start
  kTruncated,     // parts lie beyond the end of the file
  kInconsistent,  // the records contradict each other, or bytes nothing accounts for
  kOverlap,       // two members' extents share bytes
  kUnsupported,   // multi-disk archives
  kIo,            // the file could not be read
};

struct ArchiveProblem {
  ArchiveFault fault = ArchiveFault::kNone;
  std::string reason;  // follows the archive's name: "is truncated"
};

struct CentralDirectory {
  EndRecord end;
  std::vector<CentralEntry> entries;  // in the directory's order
  uint64_t stub_size = 0;             // bytes before the first local record
};

// The name of a ZIP method, for listings: "Stored", "Deflate", "BZip2",
// "AES", "Unk77" for a method no table names (at most 7 characters once
// cut). The one table of these names.
std::string ZipMethodName(uint16_t method);

// Finds the end record of the archive in `fd` (`size` bytes): the one
// record after whose comment only padding follows, and the Zip64 end
// record when the locator before it points at one. Refused, with *problem
// set: no such record, two of them (one in the other's comment), other
// bytes after it, a comment that holds an archive, Zip64 records that
// disagree with it, a directory that does not end where the records begin.
std::optional<EndRecord> ReadEndRecord(int fd, uint64_t size, ArchiveProblem* problem);

// Reads the end record, every central entry and every local header, and
// checks that the file is laid out as the top of this header says: each
// local header agrees with its central entry (name, method, flags, CRC and
// sizes, its Zip64 extra read where a size is 0xffffffff), each data
// descriptor with both, the members' records follow each other with no
// bytes between them up to the directory, no two share bytes, no two have
// one name, and the stub holds no record an extractor would take.
// Reasons follow the archive's name: "has an inconsistent directory: a
// second end record in the comment".
std::optional<CentralDirectory> ReadCentralDirectory(int fd, uint64_t size,
                                                     ArchiveProblem* problem);

}  // namespace tarnove

#endif  // TARNOVE_FORMATS_ZIP_CENTRAL_DIRECTORY_H_
