// The archive's own directory, read straight from the file: the end record,
// every central directory entry with its local-header offset, and the
// extent of each member's data. From this reading alone, before anything is
// inflated, the commands refuse archives whose members share bytes (the
// non-recursive zip bombs), records that contradict each other and parts
// that lie past the end of the file; the member reader (zip_archive.h)
// then decodes each member from its extent.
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
  uint64_t data_offset = 0;  // first byte of the member's data

  bool IsEncrypted() const { return (flags & 0x0001) != 0; }
  // A name that ends in a separator and holds no data.
  bool IsDirectory() const;
  // A Unix symbolic link (its data is the target's text).
  bool IsSymlink() const;
};

struct EndRecord {
  uint64_t offset = 0;               // of the end-of-central-directory record
  uint64_t zip64_record_offset = 0;  // of the Zip64 end record; 0 without one
  bool zip64 = false;
  uint64_t entry_count = 0;
  uint64_t directory_offset = 0;
  uint64_t directory_size = 0;
  std::string comment;
};

enum class ArchiveFault {
  kNone,
  kNotZip,        // no end record and no local header at the start
  kTruncated,     // parts lie beyond the end of the file
  kInconsistent,  // the records contradict each other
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
  std::vector<CentralEntry> entries;
};

// Finds the end record of the archive in `fd` (`size` bytes): the last
// signature whose comment length matches the bytes after it exactly, and
// the Zip64 end record when a locator precedes it.
std::optional<EndRecord> ReadEndRecord(int fd, uint64_t size, ArchiveProblem* problem);

// Reads the end record, every central entry and every local header, and
// checks that each member's extent (local header to the end of its data)
// lies before the central directory and that no two extents overlap.
std::optional<CentralDirectory> ReadCentralDirectory(int fd, uint64_t size,
                                                     ArchiveProblem* problem);

}  // namespace tarnove

#endif  // TARNOVE_FORMATS_ZIP_CENTRAL_DIRECTORY_H_
