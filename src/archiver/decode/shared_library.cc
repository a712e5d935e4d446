// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/decode/shared_library.h"

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <span>

#include "archiver/decode/crc32.h"
#include "archiver/decode/shared_library_api.h"

namespace tarnove::decode {
namespace {

template <typename F>
bool Load(void* handle, const char* name, F* f) {
  *f = reinterpret_cast<F>(dlsym(handle, name));
  return *f != nullptr;
}

}  // namespace

const Bzip2Api* Bzip2Library() {
  static const Bzip2Api* api = []() -> const Bzip2Api* {
    void* h = dlopen("libbz2.so.1.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    static Bzip2Api a;
    if (!Load(h, "BZ2_bzDecompressInit", &a.init) || !Load(h, "BZ2_bzDecompress", &a.decompress) ||
        !Load(h, "BZ2_bzDecompressEnd", &a.end)) {
      return nullptr;
    }
    return &a;
  }();
  return api;
}

const IsalApi* IsalLibrary() {
  static const IsalApi* api = []() -> const IsalApi* {
    void* h = dlopen("libisal.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    static IsalApi a;
    if (!Load(h, "isal_inflate_init", &a.init) || !Load(h, "isal_inflate", &a.inflate)) {
      return nullptr;
    }
    return &a;
  }();
  return api;
}

void PreloadCommonLibraries() {
  // Each library picks its code for this processor on first use, which in
  // a virtual machine costs a trip to the host per question: answered
  // here, the answer is in every process forked after.
  uint8_t byte = 0;
  (void)Crc32(0, std::span<const uint8_t>(&byte, 1));
  if (const IsalApi* isal = IsalLibrary()) {
    // One empty final block of fixed codes.
    static const uint8_t kEmpty[] = {0x03, 0x00};
    auto state = std::make_unique<inflate_state>();
    uint8_t out[1];
    isal->init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    state->next_in = const_cast<uint8_t*>(kEmpty);
    state->avail_in = sizeof kEmpty;
    state->next_out = out;
    state->avail_out = sizeof out;
    (void)isal->inflate(state.get());
  }
}

}  // namespace tarnove::decode
