// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/zoo/testing/zoo_writer.h"

#include <cstring>

#include "formats/common/crc16.h"

namespace tarnove::formats::testing_support {
namespace {

// Builds small ZOO archives in memory for tests, from members whose packed data the caller
// supplies. MakeZoo writes the header, then for each member an entry, the data leader and the
// data, and last an empty entry that ends the chain. An entry's data and next offsets are known
// only after it is written, so they are patched in afterwards, and FixCrc must follow each patch
// because the entry's CRC covers those fields.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Set32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kTag = 0xFDC4A7DC;

// An entry of type 2 at the end of `out`; returns its offset.
size_t PutEntry(std::vector<uint8_t>* out, const ZooEntry* e) {
  size_t at = out->size();
  Put32(out, kTag);
  out->push_back(2);
  out->push_back(e ? e->method : 0);
  Put32(out, 0);  // next, set later
  Put32(out, 0);  // data, set later
  Put16(out, e ? e->date : 0);
  Put16(out, e ? e->time : 0);
  Put16(out, e ? Crc16(0, e->plain) : 0);
  Put32(out, e ? static_cast<uint32_t>(e->plain.size()) : 0);
  Put32(out, e ? static_cast<uint32_t>(e->packed.size()) : 0);
  out->push_back(2);  // version needed
  out->push_back(e && e->method == 2 ? 1 : 0);
  out->push_back(e && e->deleted ? 1 : 0);
  out->push_back(0);
  Put32(out, 0);  // comment
  Put16(out, 0);
  std::string name = e ? e->name : "";
  // Cut or padded to the 13 bytes of the field. A name needs to be at most 12 characters to leave
  // the NUL that ZooReader looks for.
  name.resize(13, '\0');
  out->insert(out->end(), name.begin(), name.end());
  std::string long_name = e ? e->long_name : "";
  std::vector<uint8_t> variable;
  if (!long_name.empty()) {
    // The length counts the closing NUL and has one byte to fit in; the 0 after it is the length
    // of an absent directory name. "abc" gives 4, 0, the three letters and a NUL: 6 bytes.
    variable.push_back(static_cast<uint8_t>(long_name.size() + 1));
    variable.push_back(0);
    variable.insert(variable.end(), long_name.begin(), long_name.end());
    variable.push_back(0);
  }
  Put16(out, static_cast<uint32_t>(variable.size()));
  out->push_back(127);  // time zone unknown
  Put16(out, 0);        // the entry's CRC, set below
  out->insert(out->end(), variable.begin(), variable.end());
  uint16_t crc = Crc16(0, std::span<const uint8_t>(out->data() + at, out->size() - at));
  (*out)[at + 54] = static_cast<uint8_t>(crc);
  (*out)[at + 55] = static_cast<uint8_t>(crc >> 8);
  return at;
}

// The CRC is taken with its own two bytes as zero, so the old value has to be cleared first.
// `length` covers the entry with its variable part, not the leader or data.
void FixCrc(std::vector<uint8_t>* out, size_t at, size_t length) {
  (*out)[at + 54] = (*out)[at + 55] = 0;
  uint16_t crc = Crc16(0, std::span<const uint8_t>(out->data() + at, length));
  (*out)[at + 54] = static_cast<uint8_t>(crc);
  (*out)[at + 55] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

std::vector<uint8_t> MakeZoo(const std::vector<ZooEntry>& entries) {
  std::vector<uint8_t> out(20, 0);
  const char* text = "ZOO 2.10 Archive.\x1a";
  std::memcpy(out.data(), text, strlen(text));
  Put32(&out, kTag);
  // The header is 42 bytes long, so the first entry follows it directly. The next field is the
  // negation, and the two add up to 0 in 32 bits.
  Put32(&out, 42);
  Put32(&out, static_cast<uint32_t>(-42));
  out.push_back(2);
  out.push_back(0);
  out.push_back(1);  // header type
  Put32(&out, 0);    // archive comment
  Put16(&out, 0);
  out.push_back(1);  // versions
  size_t previous = 0, previous_length = 0;
  for (const ZooEntry& e : entries) {
    size_t at = PutEntry(&out, &e);
    size_t length = out.size() - at;
    if (previous_length) {
      Set32(&out, previous + 6, static_cast<uint32_t>(at));
      FixCrc(&out, previous, previous_length);
    }
    const char* leader = "@)#(";
    // Five bytes: the four characters and the string's NUL.
    out.insert(out.end(), leader, leader + 5);
    // For a first entry at 42 without a long name, the entry ends at 98 and the leader at 103,
    // which is the data offset stored here.
    Set32(&out, at + 10, static_cast<uint32_t>(out.size()));
    FixCrc(&out, at, length);
    out.insert(out.end(), e.packed.begin(), e.packed.end());
    previous = at;
    previous_length = length;
  }
  // Its next offset stays 0, which marks the end, and as nothing in it is patched, the CRC set by
  // PutEntry holds. With no members it is the first entry.
  size_t end = PutEntry(&out, nullptr);
  if (previous_length) {
    Set32(&out, previous + 6, static_cast<uint32_t>(end));
    FixCrc(&out, previous, previous_length);
  }
  return out;
}

}  // namespace tarnove::formats::testing_support
