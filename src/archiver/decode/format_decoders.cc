// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/format_decoders.h"

#include "archiver/decode/format_decoders_internal.h"
#include "archiver/decode/stored.h"

namespace tarnove::decode {

std::unique_ptr<Decoder> MakeFormatDecoder(FormatMethod method, uint64_t size) {
  switch (method) {
    case FormatMethod::kStored:
      return std::make_unique<StoredDecoder>(size);
    case FormatMethod::kPacked:
      return MakeRle90Filter(MakePassThrough(), size);
    case FormatMethod::kSqueezed:
      return MakeRle90Filter(MakeSqueezeDecoder(), size);
    case FormatMethod::kCrunched:
      return MakeOldCrunchDecoder(false, size);
    case FormatMethod::kCrunchedRle:
      return MakeRle90Filter(MakeOldCrunchDecoder(false, kUnlimited), size);
    case FormatMethod::kCrunchedFast:
      return MakeRle90Filter(MakeOldCrunchDecoder(true, kUnlimited), size);
    case FormatMethod::kCrunchedLzw:
      return MakeRle90Filter(MakeCompressLzwDecoder(12, true, kUnlimited), size);
    case FormatMethod::kSquashed:
      return MakeCompressLzwDecoder(13, false, size);
    case FormatMethod::kCrushed:
      return MakeRle90Filter(MakeCrushDecoder(), size);
    case FormatMethod::kDistilled:
      return MakeDistillDecoder(size);
    case FormatMethod::kZooLzw:
      return MakeZooLzwDecoder(size);
    case FormatMethod::kLh5:
      return MakeLzhDecoder({8192, 14, 4}, size);
    case FormatMethod::kLh6:
      return MakeLzhDecoder({32768, 16, 5}, size);
    case FormatMethod::kLh7:
      return MakeLzhDecoder({65536, 17, 5}, size);
    case FormatMethod::kArjLzh:
      return MakeLzhDecoder({26624, 17, 5}, size);
    case FormatMethod::kArjFast:
      return MakeArjFastDecoder(size);
  }
  return nullptr;
}

}  // namespace tarnove::decode
