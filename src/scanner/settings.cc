// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/settings.h"

#include <charconv>
#include <cstdint>

#include "run_engine/run_engine.h"
#include "scanner/helper_protocol.h"
#include "util/environment.h"

namespace tarnove::scanner {

namespace {

// Turns environment entries into one ScanSettings, giving up at the first malformed one with a
// message that quotes it. Entries that read as empty are skipped, so the defaults in the struct
// stand. Numbers of every kind end in ParseDecimal, which accepts the whole text or nothing: a
// sign, a space, a trailing letter or a value past 64 bits yields nullopt. ParseLimitValue adds
// size suffixes and a range on top of it.
std::optional<uint64_t> ParseDecimal(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ClamdAddress> ParseClamdAddress(std::string_view value) {
  ClamdAddress address;
  address.text = std::string(value);
  // Tested before any colon, so a path that contains one, such as "/run/a:1", stays a path.
  if (value.find('/') != std::string_view::npos) {
    address.kind = ClamdAddress::Kind::kUnix;
    address.path = std::string(value);
    return address;
  }
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:3310"
  // gives "[::1]" and "3310".
  size_t colon = value.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = value.substr(0, colon);
  std::string_view port = value.substr(colon + 1);
  if (host.front() == '[') {
    // Three characters is the least that leaves a host between the brackets; "[]" is refused.
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> number = ParseDecimal(port);
  if (!number || *number < 1 || *number > 65535) return std::nullopt;
  address.kind = ClamdAddress::Kind::kTcp;
  address.host = std::string(host);
  // Written back from the number, so leading zeros go: "03310" becomes "3310".
  address.port = std::to_string(*number);
  return address;
}

std::optional<uint64_t> ParseLimitValue(std::string_view text, bool is_size, uint64_t max_value) {
  uint64_t unit = 1;
  if (is_size && !text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = uint64_t{1} << 10;
        break;
      case 'm':
      case 'M':
        unit = uint64_t{1} << 20;
        break;
      case 'g':
      case 'G':
        unit = uint64_t{1} << 30;
        break;
    }
    // A bare "K" leaves empty text here, which ParseDecimal refuses. Without is_size the suffix
    // stays on and is refused as well.
    if (unit != 1) text.remove_suffix(1);
  }
  std::optional<uint64_t> number = ParseDecimal(text);
  // Dividing the maximum keeps the product below from overflowing: "16K" passes as 16 * 1024 =
  // 16384, while with UINT64_MAX and "G" the largest number allowed is 17179869183.
  if (!number || *number == 0 || *number > max_value / unit) return std::nullopt;
  return *number * unit;
}

std::optional<ScanSettings> ReadScanSettings(const Environment& environment, std::string* error) {
  ScanSettings settings;
  if (std::string clamd = environment.Get("TARNOVE_CLAMD"); !clamd.empty()) {
    settings.clamd = ParseClamdAddress(clamd);
    // Within this branch an empty optional means a parse failure; after it, that the entry was
    // unset.
    if (!settings.clamd) {
      *error = "TARNOVE_CLAMD=" + clamd + " is neither a socket path nor HOST:PORT";
      return std::nullopt;
    }
  }
  settings.database_dir = environment.Get("TARNOVE_CLAMAV_DB");
  if (std::string dir = environment.Get(kRunEngineDirEntry); !dir.empty()) {
    std::string owner = environment.Get(kRunEngineOwnerEntry);
    std::optional<uint64_t> pid = ParseDecimal(owner);
    // The INT32_MAX bound lets the cast to long keep the value even where long has 32 bits.
    if (dir.front() != '/' || !pid || *pid == 0 || *pid > INT32_MAX) {
      *error = std::string(kRunEngineDirEntry) + "=" + dir + " with " + kRunEngineOwnerEntry + "=" +
               owner + " is not an absolute directory and a process id";
      return std::nullopt;
    }
    settings.run_engine = RunEngineAddress{dir, static_cast<long>(*pid)};
  }
  for (const LimitEntry& entry : kLimitEntries) {
    std::string text = environment.Get(entry.environment);
    if (text.empty()) continue;
    std::optional<uint64_t> value = ParseLimitValue(text, entry.is_size, entry.max_value);
    if (!value) {
      *error = std::string(entry.environment) + "=" + text + " is not " +
               (entry.is_size ? "a size" : "a number") + " from 1 up";
      return std::nullopt;
    }
    settings.limits.emplace_back(entry.key, *value);
    settings.limit_entries_set.push_back(entry.environment);
  }
  if (std::string text = environment.Get("TARNOVE_SCAN_THREADS"); !text.empty()) {
    std::optional<uint64_t> threads = ParseLimitValue(text, false, kHelperMostThreads);
    if (!threads) {
      *error = "TARNOVE_SCAN_THREADS=" + text + " is not a number from 1 to " +
               std::to_string(kHelperMostThreads);
      return std::nullopt;
    }
    settings.threads = static_cast<unsigned>(*threads);
    // Only the name is recorded, as the value lives in threads; limit_entries_set can thus be one
    // longer than limits.
    settings.limit_entries_set.push_back("TARNOVE_SCAN_THREADS");
  }
  if (std::string text = environment.Get("TARNOVE_SCAN_TIMEOUT"); !text.empty()) {
    std::optional<uint64_t> seconds = ParseLimitValue(text, false, 24 * 3600);
    if (!seconds) {
      *error = "TARNOVE_SCAN_TIMEOUT=" + text + " is not a number of seconds from 1 up";
      return std::nullopt;
    }
    // Converts to milliseconds on assignment: "90" is stored as 90000.
    settings.answer_timeout = std::chrono::seconds(*seconds);
  }
  return settings;
}

}  // namespace tarnove::scanner
