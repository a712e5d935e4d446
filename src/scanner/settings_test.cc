// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/settings.h"

#include "gtest/gtest.h"
#include "util/environment.h"

namespace tarnove::scanner {
namespace {

// Pins down how scanner settings are read from text. The first two tests run tables of good and
// bad input through ParseClamdAddress and ParseLimitValue, which each take a single value. The
// others hand ReadScanSettings a ListEnvironment of NAME=value entries and check either the
// settings it returns or that it refuses them. Each test builds its own input, so their order does
// not matter.
TEST(ParseClamdAddressTest, SocketPathOrHostAndPort) {
  struct Case {
    const char* value;
    bool valid;
    // Rows that must be refused leave this as {}; the loop moves on before comparing it.
    ClamdAddress::Kind kind;
    const char* path_or_host;
    const char* port;
  };
  // Brackets set an IPv6 host apart from its port and are dropped: "[::1]:3310" gives the host
  // "::1", while the bare "::1:3310" is refused. 65536 is one past the largest 16-bit port.
  const Case cases[] = {
      {"/run/clamav/clamd.ctl", true, ClamdAddress::Kind::kUnix, "/run/clamav/clamd.ctl", ""},
      {"./clamd.sock", true, ClamdAddress::Kind::kUnix, "./clamd.sock", ""},
      {"127.0.0.1:3310", true, ClamdAddress::Kind::kTcp, "127.0.0.1", "3310"},
      {"scanner.lan:3310", true, ClamdAddress::Kind::kTcp, "scanner.lan", "3310"},
      {"[::1]:3310", true, ClamdAddress::Kind::kTcp, "::1", "3310"},
      {"localhost", false, {}, "", ""},
      {"localhost:", false, {}, "", ""},
      {":3310", false, {}, "", ""},
      {"localhost:0", false, {}, "", ""},
      {"localhost:65536", false, {}, "", ""},
      {"localhost:+33", false, {}, "", ""},
      {"::1:3310", false, {}, "", ""},
      {"[]:3310", false, {}, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<ClamdAddress> address = ParseClamdAddress(c.value);
    // Has to be ASSERT, not EXPECT: the lines below dereference the optional, so a wrong row must
    // end the test here.
    ASSERT_EQ(address.has_value(), c.valid) << c.value;
    if (!c.valid) continue;
    EXPECT_EQ(address->kind, c.kind) << c.value;
    EXPECT_EQ(address->kind == ClamdAddress::Kind::kUnix ? address->path : address->host,
              c.path_or_host)
        << c.value;
    EXPECT_EQ(address->port, c.port) << c.value;
  }
}

TEST(ParseLimitValueTest, SizesCountsAndBounds) {
  struct Case {
    const char* text;
    bool is_size;
    // Inclusive: 4294967295 passes against UINT32_MAX, 4294967296 does not.
    uint64_t max;
    std::optional<uint64_t> value;
  };
  // 17179869184G is 2^34 times 2^30, so 2^64, one past UINT64_MAX: it must be refused, not wrap
  // round to 0. Suffixes belong to sizes alone: "4K" is 4096 with is_size and refused without it.
  const Case cases[] = {
      {"1000", true, UINT64_MAX, 1000},
      {"4K", true, UINT64_MAX, 4096},
      {"200m", true, UINT64_MAX, 200ull << 20},
      {"2G", true, UINT64_MAX, 2ull << 30},
      {"17", false, UINT32_MAX, 17},
      {"4294967295", false, UINT32_MAX, 4294967295u},
      {"4294967296", false, UINT32_MAX, std::nullopt},
      {"4K", false, UINT32_MAX, std::nullopt},
      {"0", true, UINT64_MAX, std::nullopt},
      {"", true, UINT64_MAX, std::nullopt},
      {"K", true, UINT64_MAX, std::nullopt},
      {"-1", true, UINT64_MAX, std::nullopt},
      {"1.5M", true, UINT64_MAX, std::nullopt},
      {"17179869184G", true, UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    // Two empty optionals compare equal, so refused rows need no branch of their own.
    EXPECT_EQ(ParseLimitValue(c.text, c.is_size, c.max), c.value) << c.text;
  }
}

TEST(ReadScanSettingsTest, ReadsEveryEntry) {
  ListEnvironment entries({
      "TARNOVE_CLAMD=127.0.0.1:3310",
      "TARNOVE_CLAMAV_DB=/srv/clamav",
      "TARNOVE_SCAN_MAX_FILESIZE=1G",
      "TARNOVE_SCAN_MAX_SCANSIZE=2G",
      "TARNOVE_SCAN_MAX_RECURSION=30",
      "TARNOVE_SCAN_MAX_FILES=50000",
      "TARNOVE_SCAN_MAX_SCANTIME=600000",
      "TARNOVE_SCAN_TIMEOUT=900",
      "TARNOVE_SCAN_THREADS=3",
  });
  std::string error;
  std::optional<ScanSettings> settings = ReadScanSettings(entries, &error);
  ASSERT_TRUE(settings) << error;
  ASSERT_TRUE(settings->clamd);
  EXPECT_EQ(settings->clamd->text, "127.0.0.1:3310");
  EXPECT_EQ(settings->database_dir, "/srv/clamav");
  using Limit = std::pair<std::string, uint64_t>;
  // Comparing whole vectors also fixes the order and the spelling of the limit names, and shows
  // that no further limit was added.
  EXPECT_EQ(settings->limits, (std::vector<Limit>{{"max-filesize", 1ull << 30},
                                                  {"max-scansize", 2ull << 30},
                                                  {"max-recursion", 30},
                                                  {"max-files", 50000},
                                                  {"max-scantime", 600000}}));
  EXPECT_EQ(settings->answer_timeout, std::chrono::seconds(900));
  EXPECT_EQ(settings->threads, 3u);
}

TEST(ReadScanSettingsTest, ThreadsFromOneToTheHelpersMost) {
  for (const char* threads : {"1", "64", "0", "65"}) {
    std::string error;
    ListEnvironment entries({std::string("TARNOVE_SCAN_THREADS=") + threads});
    std::optional<ScanSettings> settings = ReadScanSettings(entries, &error);
    // Made into strings because == on two const char* would compare addresses, not text.
    const bool valid = std::string(threads) == "1" || std::string(threads) == "64";
    ASSERT_EQ(settings.has_value(), valid) << threads;
    if (valid) {
      EXPECT_EQ(settings->threads, std::stoul(threads));
    }
  }
  std::string error;
  std::optional<ScanSettings> unset = ReadScanSettings(ListEnvironment({}), &error);
  ASSERT_TRUE(unset);
  // An unset entry leaves threads empty, so a caller can tell it from a chosen number.
  EXPECT_FALSE(unset->threads);
}

TEST(ReadScanSettingsTest, RecursionStopsAtClamavsCeiling) {
  for (const char* depth : {"100", "101"}) {
    std::string error;
    ListEnvironment entries({std::string("TARNOVE_SCAN_MAX_RECURSION=") + depth});
    bool read = ReadScanSettings(entries, &error).has_value();
    EXPECT_EQ(read, std::string(depth) == "100") << depth;
  }
}

TEST(ReadScanSettingsTest, MalformedEntryIsAnError) {
  // "lots" has neither a slash nor a port, and no digits, so it fails as an address, a size, a
  // time and a count alike.
  for (const char* name : {"TARNOVE_CLAMD", "TARNOVE_SCAN_MAX_SCANSIZE", "TARNOVE_SCAN_TIMEOUT",
                           "TARNOVE_SCAN_THREADS"}) {
    std::string error;
    EXPECT_FALSE(ReadScanSettings(ListEnvironment({std::string(name) + "=lots"}), &error));
    // rfind from position 0 matches only at the start: the message must open with the entry as
    // given, while the reason after it is left free.
    EXPECT_EQ(error.rfind(std::string(name) + "=lots is ", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace tarnove::scanner
