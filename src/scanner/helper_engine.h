// SPDX-License-Identifier: GPL-2.0-or-later
// The in-process engine: libclamav with the signatures of a database
// directory, in tarnove-clamav, which SCAN feeds file descriptors. Either
// the engine of the run (see run_engine/run_engine.h), started by the
// first SCAN of the run that needs it and found by the later ones, or,
// outside a run, one that this SCAN starts and ends. A crash or hang of
// libclamav on a hostile file costs only that file's verdict, never the
// report.
#ifndef TARNOVE_SCANNER_HELPER_ENGINE_H_
#define TARNOVE_SCANNER_HELPER_ENGINE_H_

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "scanner/engine.h"
#include "scanner/settings.h"
#include "scanner/socket_io.h"

namespace tarnove::scanner {

class HelperEngine : public ScanEngine {
 public:
  // `program` is the tarnove-clamav to run, `arguments` what follows its
  // name (the database directory, then limits as KEY=VALUE).
  // `answer_timeout` bounds the load and each verdict, `io_timeout` each
  // send.
  // With `run`, the engine is the run's.
  HelperEngine(std::string program, std::vector<std::string> arguments, Millis io_timeout,
               Millis answer_timeout, std::optional<RunEngineAddress> run = std::nullopt);
  // Ends this SCAN's helper, killing it if it does not go at once; leaves
  // the run's engine for the next SCAN.
  ~HelperEngine() override;
  HelperEngine(const HelperEngine&) = delete;
  HelperEngine& operator=(const HelperEngine&) = delete;

  // Starts the helper, or reaches the run's engine (starting it when none
  // answers), and waits until it has loaded the signatures.
  bool Start(std::string* reason) override;
  std::string Description() const override;
  std::optional<uint64_t> SignatureCount() const override { return signatures_; }
  std::string SignatureDate() const override { return signature_date_; }
  // Twice as many files as the helper scans at once are in its hands, so
  // that a thread done with one finds the next waiting; one at a time for
  // a helper that scans one at a time.
  bool Ready() const override { return requests_.size() < window_; }
  void Submit(int fd) override;
  // A file whose answer does not come within the answer timeout (from the
  // later of its request and the helper's last answer) is
  // Scan.Failed.Timeout, and the helper is stopped; one that the helper
  // went away before answering is Scan.Failed.Dropped. Either way the
  // files after it are Scan.Failed.NotScanned.
  Verdict Next() override;

 private:
  using Clock = std::chrono::steady_clock;

  struct Request {
    Clock::time_point sent_at;
    int send_error = 0;              // how sending it failed, or 0
    std::optional<Verdict> verdict;  // once answered or given up on
  };

  // Gives up on the helper after `error` (ETIMEDOUT: no answer in time):
  // the first file unanswered is Timeout or Dropped, the others NotScanned.
  void GiveUp(int error);
  // Ends the helper (killing it first when `kill` is set) and says how it
  // ended, for messages.
  std::string Reap(bool kill);
  bool StartRunEngine(std::string* reason);
  // Starts the run's engine on socket_path_; false with *reason set when it
  // could not be.
  bool SpawnRunEngine(std::string* reason);
  // Gives up on the run's engine: kills it and removes its socket, so that
  // the next SCAN starts a fresh one.
  void AbandonRunEngine();

  std::string program_;
  std::vector<std::string> arguments_;
  Millis io_timeout_;
  Millis answer_timeout_;
  pid_t pid_ = -1;
  UniqueFd socket_;
  uint64_t signatures_ = 0;
  size_t window_ = 1;
  std::deque<Request> requests_;  // submitted, not yet returned by Next
  Clock::time_point last_answer_;
  bool lost_ = false;
  std::string version_;
  std::string signature_date_;
  std::string database_dir_;
  std::optional<RunEngineAddress> run_;
  std::string socket_path_;  // of the run's engine
  UniqueFd run_engine_;      // a process descriptor of the run's engine
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_HELPER_ENGINE_H_
