// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for SCAN's tests: running SCAN in this process with an
// environment of the test's own, a clamd of the test's own, a fake clamd
// that misbehaves on purpose, and watching engine processes mid-scan.
#ifndef TARNOVE_SCANNER_TESTING_SCAN_FIXTURE_H_
#define TARNOVE_SCANNER_TESTING_SCAN_FIXTURE_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "util/fd.h"

namespace tarnove::scanner::testing_support {

struct ScanRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // `out` split into lines
};

// Runs "SCAN <args...>" in this process with exactly the environment
// entries `environment` and the built tarnove-clamav.
ScanRun RunScanWith(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment,
                    const std::string& helper_program = "");

// The built tarnove-clamav.
std::string BuiltHelper();

// How many threads process `pid` runs; 0 when it is gone.
int ThreadCount(pid_t pid);

// The same for the readiness check alone (RunScanReadiness).
ScanRun RunScanReadinessWith(const std::map<std::string, std::string>& environment);

// The lines the door acts on: once trimmed, they begin with FOUND in any
// case.
std::vector<std::string> Findings(const std::vector<std::string>& lines);

// A work directory laid out by `build`, and what SCAN must report on it
// with a file size limit of 4 KiB.
struct TreeCase {
  const char* name;
  void (*build)(const std::string& dir);
  std::vector<std::string> findings;  // "NAME in PATH", PATH relative to the directory
  const char* summary;
  int status;
};

inline void PrintTo(const TreeCase& tree_case, std::ostream* out) { *out << tree_case.name; }

// Clean, infected, infected among clean (with a subdirectory, an aliased
// long name and a link to an infected file that must not be followed),
// infected inside a ZIP, an encrypted archive, a file over the size limit.
const std::vector<TreeCase>& TreeCases();

// The finding lines of a case for the directory written `dos_dir`.
std::vector<std::string> ExpectedFindings(const TreeCase& tree_case, const std::string& dos_dir);

// A ZIP archive whose one member is encrypted (traditional PKWARE).
void MakeEncryptedZip(const std::string& path, const std::string& member,
                      const std::string& content);

// A ZIP archive of `count` stored members of distinct content, slow enough
// for an engine to be caught in the middle of it.
void MakeSlowZip(const std::string& path, int count);

// Waits until process `pid` holds a descriptor open on `path`.
bool WaitUntilHolding(pid_t pid, const std::string& path, std::chrono::milliseconds timeout);

// The first live (not ended) child of this process whose command name is
// `name`, or -1.
pid_t FindChild(const std::string& name);

// A clamd of the test's own in `dir`, on a Unix socket and a TCP port of
// 127.0.0.1, with the signatures in `database_dir` and `extra_config`
// lines added to its clamd.conf; unless `fail_closed` is false, it reports
// files over its limits and encrypted archives. Stopped by its process id.
class Clamd {
 public:
  Clamd(const std::string& dir, const std::string& database_dir,
        const std::vector<std::string>& extra_config = {}, bool fail_closed = true);
  ~Clamd();
  Clamd(const Clamd&) = delete;
  Clamd& operator=(const Clamd&) = delete;

  // Waits until it answers PING; false when it ended or did not answer in
  // time (its output is then in log()). A clamd that could not bind its TCP
  // port (taken since it was picked, by another test's clamd, say) answers
  // on its Unix socket all the same: it is started again on another port.
  bool WaitUntilReady();
  // Waits for it to end by itself; its exit status, or -1 after the timeout.
  int WaitForExit(std::chrono::seconds timeout);
  void Kill(int signal);

  pid_t pid() const { return pid_; }
  const std::string& socket_path() const { return socket_path_; }
  std::string tcp_address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const;

 private:
  void Start();
  void Stop();

  pid_t pid_ = -1;
  std::string socket_path_;
  std::string log_path_;
  std::string config_path_;
  std::string config_;  // all but the TCP port
  int port_ = 0;
};

// A Unix socket server that speaks clamd's session protocol (IDSESSION,
// VERSION, PING, FILDES, END; replies numbered as clamd numbers them) and
// treats every file as told. One connection at a time.
class FakeClamd {
 public:
  enum class Behaviour {
    kSilent,      // never answers a file, nor a PING
    kClose,       // closes the connection on the first file
    kReply,       // answers every file with `reply`
    kUnnumbered,  // answers every file with `reply`, without its number
    kReverse,     // judges each file by its content ("FOUND NAME" is found
                  // as NAME, anything else is clean) and answers the files
                  // it holds last first, once no request has come for a
                  // moment
    // These answer VERSION amiss and judge each file at once by its
    // content, as kReverse does:
    kVersionNonsense,  // VERSION answered with `reply`
    kVersionSilent,    // VERSION never answered
    kVersionClose,     // closes the connection on VERSION
  };
  FakeClamd(const std::string& socket_path, Behaviour behaviour, std::string reply = "");
  ~FakeClamd();
  FakeClamd(const FakeClamd&) = delete;
  FakeClamd& operator=(const FakeClamd&) = delete;

  // How many files were sent, once the client has gone (or 5 s passed).
  int requests();
  // The most files held unanswered at once (kReverse).
  int most_held() const { return most_held_; }

 private:
  void Serve();
  void ServeConnection(int connection);

  UniqueFd listener_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  Behaviour behaviour_;
  std::string reply_;
  std::atomic<int> requests_{0};
  std::atomic<int> most_held_{0};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

}  // namespace tarnove::scanner::testing_support

#endif  // TARNOVE_SCANNER_TESTING_SCAN_FIXTURE_H_
