// SPDX-License-Identifier: GPL-2.0-or-later
// One decoder per packing method, all behind one small interface: bytes in,
// bytes out, state bounded by the method (its window and tables), never by
// what the member declares. Every decoder treats its input as hostile: it
// reads nothing past the input it is given, writes nothing past its window
// or the output it is given, stops at the member's declared size, and
// cannot loop without consuming or producing.
#ifndef TARNOVE_ARCHIVER_DECODE_DECODER_H_
#define TARNOVE_ARCHIVER_DECODE_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tarnove::decode {

enum class DecodeStatus {
  kMore,     // call again: more input is wanted or more output is ready
  kEnd,      // the member's data are complete
  kDamaged,  // the stream is not valid; Reason() says why
};

struct DecodeStep {
  size_t consumed = 0;  // bytes taken from the front of `in`
  size_t produced = 0;  // bytes written to the front of `out`
  DecodeStatus status = DecodeStatus::kMore;
};

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Takes bytes from `in` and writes decoded bytes to `out` (which is never
  // empty). `last` says that `in` ends the member's packed data. kEnd comes
  // once the declared size has been produced, or the stream's own end mark
  // is reached (the caller compares the count and the CRC). A call that
  // neither consumes nor produces with `last` set returns kDamaged: the
  // stream is truncated.
  virtual DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) = 0;

  // After kDamaged: the reason that follows the member's name in a warning
  // line, such as "has damaged data".
  virtual std::string Reason() const { return "has damaged data"; }
};

struct MemberMethod {
  uint16_t method = 0;
  uint16_t flags = 0;  // general-purpose bit flags (implode reads bits 1 and 2)
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
};

// A decoder for the member's method, or null with *reason set to the text
// after the member's name: "is packed with PPMd (method 98), which cannot
// be read".
std::unique_ptr<Decoder> MakeDecoder(const MemberMethod& member, std::string* reason);

// The method's name for warning lines: "Shrink", "PPMd", "AES"; "method N"
// for a number with no known name.
std::string MethodName(uint16_t method);

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_DECODER_H_
