// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/inflate64.h"

#include <array>

#include "archiver/decode/bit_reader.h"
#include "archiver/decode/huffman.h"
#include "archiver/decode/lz_output.h"

namespace tarnove::decode {
namespace {

// Decodes a Deflate64 stream as a state machine: Decode calls Step for one field at a time, and
// state_ tells which field comes next. A field changes the state only after all its bits were
// read, and Decode commits the cursor only on progress, so a field cut off by the end of the input
// is read again whole in a later call. A dynamic block uses lengths_ and lengths_read_ twice,
// first for the code-length code and then for the literal and distance codes. The constant tables
// turn length and distance symbols into a base plus extra bits.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 3};
// Runs parallel to kLengthBase, both indexed by symbol minus 257. Symbol 266 is index 9: base 13
// and one extra bit, so length 13 or 14.
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Symbol 10 has base 33 and 4 extra bits, so it covers 33 to 48. The last symbol reaches 49153 +
// 16383 = 65536, exactly the window size.
constexpr std::array<uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                    4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                    10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the 3-bit lengths arrive. A block may send fewer than 19: with the minimum of
// 4, just symbols 16, 17, 18 and 0 get a length.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class State {
  kHeader,       // BFINAL and BTYPE
  kStoredSizes,  // LEN and NLEN
  kStoredBytes,
  kTableSizes,  // HLIT, HDIST, HCLEN
  kCodeLengthCodes,
  kCodeLengths,
  kSymbol,
  kDistance,
  kDone,
};

class Inflate64 final : public Decoder {
 public:
  explicit Inflate64(uint64_t size) : out_(65536, size) {}

  DecodeStep Decode(std::span<const uint8_t> in, bool last, std::span<uint8_t> out) override {
    bits_.Start(in);
    out_.Start(out);
    auto step = [&](DecodeStatus status) {
      return DecodeStep{bits_.consumed(), out_.produced(), status};
    };
    while (true) {
      out_.Flush();
      // The declared size ends the stream whatever the state is; the final block ends it only when
      // out_ has no copy pending.
      if (out_.done() || (state_ == State::kDone && !out_.copying())) {
        return step(DecodeStatus::kEnd);
      }
      if (out_.full()) return step(DecodeStatus::kMore);
      bits_.Fill();
      BitCursor cursor = bits_.Cursor();
      int rc = Step(&cursor);
      if (rc < 0) return step(DecodeStatus::kDamaged);
      if (rc == 0) {
        if (!last) return step(DecodeStatus::kMore);
        truncated_ = true;
        return step(DecodeStatus::kDamaged);
      }
      bits_.Commit(cursor);
    }
  }

  std::string Reason() const override { return truncated_ ? "is truncated" : "has damaged data"; }

 private:
  // One field of the stream: 1 on progress, 0 when the bits run out, -1 on
  // damage. Never writes more than one literal, so the caller's room check
  // holds.
  int Step(BitCursor* c) {
    uint32_t v;
    switch (state_) {
      case State::kHeader: {
        if (!c->Take(3, &v)) return 0;
        final_ = (v & 1) != 0;
        switch (v >> 1) {
          case 0: {
            // Stored: the sizes start at the next byte boundary.
            int drop = c->count() % 8;
            // With 13 bits in the cursor, drop is 5 and one whole byte remains.
            uint32_t ignored;
            c->Take(drop, &ignored);
            state_ = State::kStoredSizes;
            return 1;
          }
          case 1:
            return FixedTables() ? 1 : -1;
          case 2:
            state_ = State::kTableSizes;
            return 1;
          default:
            return -1;
        }
      }
      case State::kStoredSizes:
        if (!c->Take(32, &v)) return 0;
        // The high half must be the complement of the low half: a length of 5 arrives as
        // 0xFFFA0005, and ~v >> 16 gives 5 again.
        if ((v & 0xFFFF) != (~v >> 16)) return -1;
        stored_left_ = v & 0xFFFF;
        // An empty stored block must skip kStoredBytes, where --stored_left_ would wrap around
        // from 0.
        state_ = stored_left_ ? State::kStoredBytes : EndOfBlock();
        return 1;
      case State::kStoredBytes:
        if (!c->Take(8, &v)) return 0;
        out_.Literal(static_cast<uint8_t>(v));
        if (--stored_left_ == 0) state_ = EndOfBlock();
        return 1;
      case State::kTableSizes:
        if (!c->Take(14, &v)) return 0;
        // The 14 bits hold fields of 5, 5 and 4 bits. The counts reach at most 288 and 32, which
        // together fill the 320 entries of lengths_ exactly.
        literal_count_ = 257 + (v & 0x1F);
        distance_count_ = 1 + ((v >> 5) & 0x1F);
        code_length_count_ = 4 + (v >> 10);
        if (literal_count_ > 286 + 2) return -1;
        lengths_.fill(0);
        lengths_read_ = 0;
        state_ = State::kCodeLengthCodes;
        return 1;
      case State::kCodeLengthCodes:
        if (!c->Take(3, &v)) return 0;
        lengths_[kCodeLengthOrder[lengths_read_++]] = static_cast<uint8_t>(v);
        if (lengths_read_ == code_length_count_) {
          for (int i = lengths_read_; i < 19; ++i) lengths_[kCodeLengthOrder[i]] = 0;
          if (!code_lengths_.Build(std::span(lengths_.data(), 19))) return -1;
          lengths_.fill(0);
          lengths_read_ = 0;
          state_ = State::kCodeLengths;
        }
        return 1;
      case State::kCodeLengths:
        return CodeLength(c);
      case State::kSymbol:
        return Symbol(c);
      case State::kDistance:
        return Distance(c);
      case State::kDone:
        return -1;  // data promised past the final block
    }
    return -1;
  }

  // Relies on final_ still holding the bit from the current block's header.
  State EndOfBlock() { return final_ ? State::kDone : State::kHeader; }

  bool FixedTables() {
    std::array<uint8_t, 288> lit{};
    // All 288 symbols get a length because the fixed code is complete only with them; Symbol
    // rejects 286 and 287 if they turn up in the data.
    for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<uint8_t, 32> dist;
    dist.fill(5);
    state_ = State::kSymbol;
    return literals_.Build(lit) && distances_.Build(dist);
  }

  // Reads one code-length symbol and stores the run it stands for. Literal and distance lengths
  // form one sequence, so a run may cross from the first list into the second. Symbols 0 to 15 are
  // lengths themselves, 16 repeats the previous length 3 to 6 times, and 17 and 18 write 3 to 10
  // and 11 to 138 zeros.
  int CodeLength(BitCursor* c) {
    uint32_t symbol;
    int rc = code_lengths_.Decode(c, &symbol);
    if (rc <= 0) return rc;
    const int total = literal_count_ + distance_count_;
    uint32_t extra;
    int repeat = 1;
    uint8_t value = static_cast<uint8_t>(symbol);
    if (symbol == 16) {
      // Nothing precedes the first entry, so there is no length to repeat.
      if (lengths_read_ == 0) return -1;
      if (!c->Take(2, &extra)) return 0;
      value = lengths_[lengths_read_ - 1];
      repeat = 3 + static_cast<int>(extra);
    } else if (symbol == 17) {
      if (!c->Take(3, &extra)) return 0;
      value = 0;
      repeat = 3 + static_cast<int>(extra);
    } else if (symbol == 18) {
      if (!c->Take(7, &extra)) return 0;
      value = 0;
      repeat = 11 + static_cast<int>(extra);
    }
    // Checked before the loop writes: with 295 of 300 lengths read, a run of 6 is damage, while a
    // run of 5 completes the lists.
    if (lengths_read_ + repeat > total) return -1;
    for (int i = 0; i < repeat; ++i) lengths_[lengths_read_++] = value;
    if (lengths_read_ < total) return 1;
    if (lengths_[256] == 0) return -1;  // no end-of-block code
    // The list is split at literal_count_: with 260 literal lengths, the distance lengths start at
    // index 260.
    if (!literals_.Build(std::span(lengths_.data(), literal_count_)) ||
        !distances_.Build(std::span(lengths_.data() + literal_count_, distance_count_))) {
      return -1;
    }
    state_ = State::kSymbol;
    return 1;
  }

  int Symbol(BitCursor* c) {
    uint32_t symbol;
    int rc = literals_.Decode(c, &symbol);
    if (rc <= 0) return rc;
    if (symbol < 256) {
      out_.Literal(static_cast<uint8_t>(symbol));
      return 1;
    }
    if (symbol == 256) {
      state_ = EndOfBlock();
      return 1;
    }
    symbol -= 257;
    // Symbols 286 and 287 give indexes 29 and 30, past the end of both length tables.
    if (symbol >= kLengthBase.size()) return -1;
    uint32_t extra = 0;
    if (kLengthExtra[symbol] && !c->Take(kLengthExtra[symbol], &extra)) return 0;
    // The length waits in length_ until Distance has read its part, which may happen in a later
    // Decode call.
    length_ = kLengthBase[symbol] + extra;
    state_ = State::kDistance;
    return 1;
  }

  int Distance(BitCursor* c) {
    uint32_t symbol;
    int rc = distances_.Decode(c, &symbol);
    if (rc <= 0) return rc;
    if (symbol >= kDistanceBase.size()) return -1;
    uint32_t extra = 0;
    if (kDistanceExtra[symbol] && !c->Take(kDistanceExtra[symbol], &extra)) return 0;
    // Symbol 30 with extra bits worth 100 gives 32769 + 100 = 32869.
    uint32_t distance = kDistanceBase[symbol] + extra;
    // Deflate has no bytes before the first: a distance past them is damage.
    if (distance > out_.total() || distance > out_.window_size()) return -1;
    out_.Copy(distance, length_);
    state_ = State::kSymbol;
    return 1;
  }

  BitReader bits_;
  LzOutput out_;
  State state_ = State::kHeader;
  bool final_ = false;
  bool truncated_ = false;
  uint32_t stored_left_ = 0;
  int literal_count_ = 0;
  int distance_count_ = 0;
  int code_length_count_ = 0;
  // Entries filled in the list now being read; it returns to 0 before the code-length codes and
  // again before the lengths they describe.
  int lengths_read_ = 0;
  std::array<uint8_t, 320> lengths_{};
  HuffmanCode code_lengths_;
  HuffmanCode literals_;
  HuffmanCode distances_;
  uint32_t length_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeDeflate64Decoder(uint64_t uncompressed_size) {
  return std::make_unique<Inflate64>(uncompressed_size);
}

}  // namespace tarnove::decode
