// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/decoder.h"

#include "archiver/decode/implode.h"
#include "archiver/decode/inflate64.h"
#include "archiver/decode/inflate_isal.h"
#include "archiver/decode/inflate_zlib.h"
#include "archiver/decode/library_decoders.h"
#include "archiver/decode/reduce.h"
#include "archiver/decode/shrink.h"
#include "archiver/decode/stored.h"

namespace tarnove::decode {

std::string MethodName(uint16_t method) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce";
    case 6:
      return "Implode";
    case 8:
      return "Deflate";
    case 9:
      return "Deflate64";
    case 10:
      return "PKWARE DCL Implode";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 18:
      return "IBM TERSE";
    case 19:
      return "IBM LZ77";
    case 93:
      return "Zstandard";
    case 94:
      return "MP3";
    case 95:
      return "xz";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return "method " + std::to_string(method);
  }
}

std::unique_ptr<Decoder> MakeDecoder(const MemberMethod& member, std::string* reason) {
  switch (member.method) {
    case 0:
      return std::make_unique<StoredDecoder>(member.uncompressed_size);
    case 1:
      return MakeShrinkDecoder(member.uncompressed_size);
    case 2:
    case 3:
    case 4:
    case 5:
      return MakeReduceDecoder(member.method - 1, member.uncompressed_size);
    case 6:
      return MakeImplodeDecoder(member.flags, member.uncompressed_size);
    case 8:
      // ISA-L streams at about twice zlib's speed; zlib when it is missing.
      if (auto isal = MakeIsalInflater(member.uncompressed_size)) return isal;
      return MakeZlibInflater(member.uncompressed_size);
    case 9:
      return MakeDeflate64Decoder(member.uncompressed_size);
    case 12:
      if (auto bzip2 = MakeBzip2Decoder(member.uncompressed_size)) return bzip2;
      break;
    case 14:
      return MakeLzmaDecoder(member.flags, member.uncompressed_size);
    case 93:
      return MakeZstdDecoder(member.uncompressed_size);
    case 95:
      return MakeXzDecoder(member.uncompressed_size);
    default:
      break;
  }
  std::string name = MethodName(member.method);
  if (name.rfind("method ", 0) == 0) {
    *reason = "is packed with " + name + ", which cannot be read";
  } else {
    *reason = "is packed with " + name + " (method " + std::to_string(member.method) +
              "), which cannot be read";
  }
  return nullptr;
}

}  // namespace tarnove::decode
