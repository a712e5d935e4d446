// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/testing/archive_fixture.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <random>
#include <stdexcept>

namespace tarnove::testing_support {
namespace {

// Serialises ZIP structures into strings field by field, low byte first, so the result does not
// depend on the host's byte order. RawZip gathers local records and central entries in two buffers
// that Finish joins, so for a consistent archive a caller adds the member, stores the returned
// offset in the entry, and then adds the central entry. RawZip does not compare the two, which
// lets the bomb builders point entries at shared or nested data. WriteZip is the separate path
// that leaves the layout to libzip. The text and random generators are seeded, so equal arguments
// give equal bytes.
void Put16(std::string* out, uint64_t value) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>((value >> 8) & 0xff));
}
void Put32(std::string* out, uint64_t value) {
  Put16(out, value & 0xffff);
  Put16(out, (value >> 16) & 0xffff);
}
void Put64(std::string* out, uint64_t value) {
  Put32(out, value & 0xffffffff);
  Put32(out, value >> 32);
}

}  // namespace

void WriteZip(const std::string& path, const std::vector<Member>& members,
              const std::string& comment) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open failed for " + path);
  for (const Member& member : members) {
    // The last argument, 0, leaves the buffer owned by `members`; libzip reads it only when the
    // archive is closed, so the data must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, member.data.data(), member.data.size(), 0);
    zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_RAW);
    if (index < 0) throw std::runtime_error("zip_file_add failed for " + member.name);
    auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip, i, member.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    zip_file_set_dostime(zip, i, member.dos_time, member.dos_date, 0);
    if (member.password != nullptr) {
      zip_file_set_encryption(zip, i, ZIP_EM_TRAD_PKWARE, member.password);
    }
    if (member.symlink) {
      // The high 16 bits of the external attributes hold the Unix mode: S_IFLNK | 0777 is 0xA1FF,
      // stored as 0xA1FF0000.
      zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  if (!comment.empty()) {
    zip_set_archive_comment(zip, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  }
  // libzip compresses and writes the members here, so bad data or an unwritable path may show up
  // only at this call.
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed for " + path);
}

std::string Deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give a bare deflate stream with a 32 KiB window and no zlib header or
  // checksum; a ZIP keeps its CRC in the headers instead.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case size, so a single Z_FINISH call can reach Z_STREAM_END; the
  // string is cut to the real length afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Sizes and CRC come from `entry`, never from `data`, so the header can disagree with what follows
// it. Being static, it can also wrap one record inside another before any RawZip exists.
std::string RawZip::LocalRecord(const Entry& entry, const std::string& data) {
  std::string out;
  const std::string& name = entry.local_name.empty() ? entry.name : entry.local_name;
  Put32(&out, 0x04034b50);
  Put16(&out, entry.zip64 ? 45 : 20);
  Put16(&out, entry.flags | (entry.descriptor ? 0x0008 : 0));
  Put16(&out, entry.local_method.value_or(entry.method));
  Put16(&out, 0x6000);  // 12:00
  Put16(&out, entry.local_dos_date.value_or((41 << 9) | (6 << 5) | 15));
  // A descriptor takes precedence over both local_crc and zip64: the three header fields are then
  // zero whatever those say.
  bool zeros = entry.descriptor;
  Put32(&out, zeros ? 0 : entry.local_crc.value_or(entry.crc));
  Put32(&out, zeros ? 0 : entry.zip64 ? 0xffffffff : entry.compressed_size);
  Put32(&out, zeros ? 0 : entry.zip64 ? 0xffffffff : entry.uncompressed_size);
  Put16(&out, name.size());
  // The Zip64 field takes 20 bytes: a 2-byte id, a 2-byte length and two 8-byte sizes.
  Put16(&out, (entry.zip64 ? 20 : 0) + entry.local_extra.size());
  out += name;
  if (entry.zip64) {
    Put16(&out, 0x0001);
    Put16(&out, 16);
    // Uncompressed size first, the reverse of the order in the fixed header.
    Put64(&out, entry.uncompressed_size);
    Put64(&out, entry.compressed_size);
  }
  out += entry.local_extra;
  out += data;
  if (entry.descriptor) {
    Put32(&out, 0x08074b50);
    Put32(&out, entry.crc);
    Put32(&out, entry.compressed_size);
    Put32(&out, entry.uncompressed_size);
  }
  return out;
}

uint64_t RawZip::Append(const std::string& bytes) {
  // Taken before appending. Finish puts the member area at byte 0, so this is also the offset in
  // the finished archive.
  uint64_t offset = members_.size();
  members_ += bytes;
  return offset;
}

uint64_t RawZip::AddMember(const Entry& entry, const std::string& data) {
  return Append(LocalRecord(entry, data));
}

// Uses entry.offset as given and ignores the local_ fields. Each call counts as one more entry,
// even when the same entry is passed again.
void RawZip::AddCentral(const Entry& entry) {
  Put32(&central_, 0x02014b50);
  Put16(&central_, (3 << 8) | 63);  // made on Unix
  Put16(&central_, entry.zip64 ? 45 : 20);
  Put16(&central_, entry.flags | (entry.descriptor ? 0x0008 : 0));
  Put16(&central_, entry.method);
  Put16(&central_, 0x6000);
  Put16(&central_, (41 << 9) | (6 << 5) | 15);
  Put32(&central_, entry.crc);
  Put32(&central_, entry.zip64 ? 0xffffffff : entry.compressed_size);
  Put32(&central_, entry.zip64 ? 0xffffffff : entry.uncompressed_size);
  Put16(&central_, entry.name.size());
  Put16(&central_, (entry.zip64 ? 20 : 0) + entry.central_extra.size());
  Put16(&central_, 0);  // comment
  Put16(&central_, 0);  // disk
  Put16(&central_, 0);  // internal attributes
  Put32(&central_, static_cast<uint32_t>(S_IFREG | 0644) << 16);
  // Written as 32 bits even for a Zip64 entry, whose extra field here carries only the sizes.
  Put32(&central_, entry.offset);
  central_ += entry.name;
  if (entry.zip64) {
    Put16(&central_, 0x0001);
    Put16(&central_, 16);
    Put64(&central_, entry.uncompressed_size);
    Put64(&central_, entry.compressed_size);
  }
  central_ += entry.central_extra;
  ++count_;
}

std::string RawZip::Finish(const std::string& comment, bool zip64_end) const {
  std::string out = members_ + central_;
  if (zip64_end) {
    // The locator needs the place of the Zip64 end record, so it is noted before the record is
    // appended.
    uint64_t record = out.size();
    Put32(&out, 0x06064b50);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Put64(&out, 44);
    Put16(&out, 45);
    Put16(&out, 45);
    Put32(&out, 0);
    Put32(&out, 0);
    Put64(&out, count_);
    Put64(&out, count_);
    Put64(&out, central_.size());
    Put64(&out, members_.size());
    Put32(&out, 0x07064b50);
    Put32(&out, 0);
    Put64(&out, record);
    Put32(&out, 1);
  }
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  // Without zip64_end only the low 16 bits of the count are kept, so 65537 entries would read as
  // 1.
  Put16(&out, zip64_end ? 0xffff : count_);
  Put16(&out, zip64_end ? 0xffff : count_);
  Put32(&out, zip64_end ? 0xffffffff : central_.size());
  Put32(&out, zip64_end ? 0xffffffff : members_.size());
  Put16(&out, comment.size());
  return out + comment;
}

RawZip::Entry EntryFor(const std::string& name, const std::string& data, bool deflate) {
  RawZip::Entry entry;
  entry.name = name;
  entry.method = deflate ? 8 : 0;
  entry.crc = Crc32(data);
  entry.uncompressed_size = data.size();
  // Deflates only to measure. The caller passes the same Deflate output to AddMember and sets the
  // offset, which stays 0 here.
  entry.compressed_size = deflate ? Deflate(data).size() : data.size();
  return entry;
}

std::string FullOverlapBomb(int members) {
  std::string kernel = TextBytes(100000, 1);
  RawZip zip;
  RawZip::Entry entry = EntryFor("KERNEL.TXT", kernel, true);
  entry.offset = zip.AddMember(entry, Deflate(kernel));
  // Each entry declares the kernel's 100000 bytes again, so 1000 entries declare 100000000 bytes
  // while the archive grows only by central entries.
  for (int i = 0; i < members; ++i) zip.AddCentral(entry);
  return zip.Finish();
}

std::string QuotedOverlapBomb(int members) {
  // Built from the last member back: each one's data is everything after
  // its own local header.
  std::vector<RawZip::Entry> entries(members);
  std::string tail = TextBytes(1000, 2);
  for (int i = members - 1; i >= 0; --i) {
    // Size and CRC cover the whole tail, so each entry must be made before its own header is put
    // in front. With two members, M1.TXT holds 1000 bytes and its record takes 30 + 6 + 1000 =
    // 1036, which is what M0.TXT then holds.
    entries[i] = EntryFor("M" + std::to_string(i) + ".TXT", tail, false);
    tail = RawZip::LocalRecord(entries[i], tail);
  }
  RawZip zip;
  // The tail already contains every local header, so it goes in as plain bytes, not through
  // AddMember.
  zip.Append(tail);
  uint64_t offset = 0;
  for (RawZip::Entry& entry : entries) {
    entry.offset = offset;
    // The next header starts right after this one's 30 fixed bytes and name: M0.TXT is at 0,
    // M1.TXT at 36. This holds only while the entries have no extra field.
    offset += 30 + entry.name.size();
    zip.AddCentral(entry);
  }
  return zip.Finish();
}

std::string TextBytes(size_t size, uint32_t seed) {
  static const char* kWords[] = {"upload ", "door ",  "caller ", "archive ", "node ",
                                 "sysop ",  "board ", "file ",   "\r\n",     "modem "};
  std::mt19937 random(seed);
  std::string out;
  // The longest word has 8 bytes, so the loop overshoots by at most 7 and the string never has to
  // grow again before it is cut to size.
  out.reserve(size + 16);
  while (out.size() < size) out += kWords[random() % 10];
  out.resize(size);
  return out;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

}  // namespace tarnove::testing_support
