// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnove {
namespace {

std::string Digest(const std::string& data, size_t piece) {
  Sha256 hash;
  for (size_t at = 0; at < data.size(); at += piece) hash.Update(data.substr(at, piece));
  return hash.HexDigest();
}

TEST(Sha256Test, KnownDigestsWhateverThePiecesAddedAtATime) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}, size_t{1} << 20}) {
      if (c.data.size() > 100000 && piece == 1) continue;
      SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in pieces of " + std::to_string(piece));
      EXPECT_EQ(Digest(c.data, piece), c.digest);
    }
  }
}

}  // namespace
}  // namespace tarnove
