// SPDX-License-Identifier: GPL-2.0-or-later
// Inside tarnove-clamav: loading the signatures and answering SCAN's
// requests on one socket, shared by the engine of one SCAN (on the socket
// pair of its standard input) and the engine of a run (serving each SCAN's
// connection in turn).
#ifndef TARNOVE_CLAMAV_ENGINE_H_
#define TARNOVE_CLAMAV_ENGINE_H_

#include <clamav.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnove::scanner {

// A compiled engine, or why there is none.
struct Loaded {
  cl_engine* engine = nullptr;  // never freed: the process ends with it
  std::string ready;            // the READY message for SCAN
  uint64_t signatures = 0;
  unsigned threads = 1;  // files scanned at once
  std::string database_dir;
  std::string failure;  // when engine is null

  static Loaded Failure(std::string reason) {
    Loaded loaded;
    loaded.failure = std::move(reason);
    return loaded;
  }
};

// Loads the signatures of `database_arg` ("" for ClamAV's own directory)
// with `limits` as KEY=VALUE (and the files to scan at once,
// kHelperThreadsKey) and compiles them; libclamav's own messages are
// kept out of sight, its first errors going into the reason. ClamAV keeps
// the temporary files of its scans in `temp_dir` (an existing directory of
// the engine's own), never in a directory shared with other programs, so
// what an engine killed mid-scan leaves goes with its run.
Loaded LoadSignatures(const std::string& database_arg, const std::vector<std::string>& limits,
                      const std::string& temp_dir);

// Sends one NUL-terminated message.
void SendMessage(int socket, std::string_view text);

// tarnove-clamav --serve SOCKET OWNER DATABASE [KEY=VALUE...]: the engine
// of a run (see run_engine/run_engine.h). Returns the exit status.
int RunSharedEngine(int argc, char** argv);

}  // namespace tarnove::scanner

#endif  // TARNOVE_CLAMAV_ENGINE_H_
