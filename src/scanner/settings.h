// SPDX-License-Identifier: GPL-2.0-or-later
// What SCAN reads from its environment: which engine, where its signatures
// are, and the limits that may be raised above ClamAV's own.
#ifndef TARNOVE_SCANNER_SETTINGS_H_
#define TARNOVE_SCANNER_SETTINGS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnove {
class Environment;
}  // namespace tarnove

namespace tarnove::scanner {

// Where a clamd listens: TARNOVE_CLAMD.
struct ClamdAddress {
  enum class Kind { kUnix, kTcp };
  Kind kind = Kind::kUnix;
  std::string path;  // kUnix
  std::string host;  // kTcp; without the brackets of an IPv6 address
  std::string port;  // kTcp
  std::string text;  // as written, for messages
};

// A value holding "/" is a Unix socket path; anything else must be
// HOST:PORT (an IPv6 host in brackets, "[::1]:3310") with a port from 1 to
// 65535. nullopt for anything else.
std::optional<ClamdAddress> ParseClamdAddress(std::string_view value);

// One limit of the in-process engine that an environment entry may set.
struct LimitEntry {
  const char* environment;  // TARNOVE_SCAN_MAX_FILESIZE
  const char* key;          // its name on tarnove-clamav's command line
  bool is_size;             // bytes, "K", "M" or "G" allowed after the digits
  uint64_t max_value;
};
inline constexpr LimitEntry kLimitEntries[] = {
    {"TARNOVE_SCAN_MAX_FILESIZE", "max-filesize", true, UINT64_MAX},
    {"TARNOVE_SCAN_MAX_SCANSIZE", "max-scansize", true, UINT64_MAX},
    {"TARNOVE_SCAN_MAX_RECURSION", "max-recursion", false, 100},  // ClamAV's own ceiling
    {"TARNOVE_SCAN_MAX_FILES", "max-files", false, UINT32_MAX},
    {"TARNOVE_SCAN_MAX_SCANTIME", "max-scantime", false, UINT32_MAX},  // milliseconds
};

// The engine of a run, where the program that owns the run said
// (TARNOVE_SCAN_ENGINE_DIR, TARNOVE_SCAN_ENGINE_OWNER; see
// run_engine/run_engine.h).
struct RunEngineAddress {
  std::string dir;
  long owner = 0;  // process id
};

struct ScanSettings {
  std::optional<ClamdAddress> clamd;  // TARNOVE_CLAMD; else the in-process engine
  std::string database_dir;           // TARNOVE_CLAMAV_DB; "" for ClamAV's own
  // The in-process engine is the run's, loaded once for all its SCANs;
  // else one loaded for this SCAN alone.
  std::optional<RunEngineAddress> run_engine;
  // The limits set, as {key, value}, in kLimitEntries order.
  std::vector<std::pair<std::string, uint64_t>> limits;
  // Their environment names, and TARNOVE_SCAN_THREADS when set: the
  // entries that only the in-process engine reads.
  std::vector<std::string> limit_entries_set;
  // How many files the in-process engine scans at once
  // (TARNOVE_SCAN_THREADS); unset, the engine decides.
  std::optional<unsigned> threads;
  // How long to wait for the engine's answer: signatures loaded, or the
  // verdict on one file (TARNOVE_SCAN_TIMEOUT, in seconds).
  std::chrono::milliseconds answer_timeout{std::chrono::seconds(300)};
  // How long to wait to connect or to send.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(30)};
};

// Reads the settings. nullopt with *error set when an entry is malformed:
// a setting that cannot be honoured must not quietly fall back.
std::optional<ScanSettings> ReadScanSettings(const Environment& environment, std::string* error);

// Reads a limit value: decimal digits, for a size optionally followed by
// K, M or G (powers of 1024); from 1 to `max_value`.
std::optional<uint64_t> ParseLimitValue(std::string_view text, bool is_size, uint64_t max_value);

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_SETTINGS_H_
