// SPDX-License-Identifier: GPL-2.0-or-later
// Archives for the archive commands' tests: made with libzip, or byte by
// byte where no archiver would write them (zip bombs, lying sizes).
#ifndef TARNOVE_ARCHIVER_ARCHIVE_FIXTURE_H_
#define TARNOVE_ARCHIVER_ARCHIVE_FIXTURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnove::testing_support {

struct Member {
  std::string name;
  std::string data;
  bool store = false;
  const char* password = nullptr;                 // traditional PKWARE encryption
  bool symlink = false;                           // a Unix link whose target is `data`
  uint16_t dos_date = (41 << 9) | (6 << 5) | 15;  // 06-15-21
  uint16_t dos_time = (12 << 11) | (34 << 5);     // 12:34
};

// Writes an archive with libzip.
void WriteZip(const std::string& path, const std::vector<Member>& members,
              const std::string& comment = "");

// Raw deflate of `data`, as a ZIP member holds it.
std::string Deflate(const std::string& data);
uint32_t Crc32(const std::string& data);

// Writes local headers, data and central entries exactly as told.
class RawZip {
 public:
  struct Entry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t offset = 0;  // of the local header
    bool zip64 = false;   // sizes in a Zip64 extra field
    uint16_t flags = 0;
    // Where the local header says something other than the central entry.
    bool descriptor = false;  // flag bit 3: CRC and sizes zero, a data descriptor after the data
    std::string local_name;   // another name, when not empty
    std::optional<uint16_t> local_method;
    std::optional<uint32_t> local_crc;
    std::optional<uint16_t> local_dos_date;
    std::string local_extra;    // extra bytes after any Zip64 field
    std::string central_extra;  // the same in the central entry
  };

  // The local header of `entry` (its offset ignored) followed by `data`.
  static std::string LocalRecord(const Entry& entry, const std::string& data);

  // Appends bytes to the member area; returns their offset.
  uint64_t Append(const std::string& bytes);
  // Appends a local header and its data; returns the header's offset.
  uint64_t AddMember(const Entry& entry, const std::string& data);
  void AddCentral(const Entry& entry);
  // The whole archive; with `zip64_end`, a Zip64 end record and locator
  // give the directory's place and the end record's fields are saturated.
  std::string Finish(const std::string& comment = "", bool zip64_end = false) const;

 private:
  std::string members_;
  std::string central_;
  uint64_t count_ = 0;
};

// A stored or deflated entry for `data`, sizes and CRC filled in.
RawZip::Entry EntryFor(const std::string& name, const std::string& data, bool deflate);

// The two kinds of non-recursive zip bomb. Full overlap: several central
// entries share one local header and its data. Quoted overlap: each
// member's stored data holds the next member's local header and all that
// follows it.
std::string FullOverlapBomb(int members);
std::string QuotedOverlapBomb(int members);

// Bytes that compress well, and bytes that do not.
std::string TextBytes(size_t size, uint32_t seed);
std::string RandomBytes(size_t size, uint32_t seed);

}  // namespace tarnove::testing_support

#endif  // TARNOVE_ARCHIVER_ARCHIVE_FIXTURE_H_
