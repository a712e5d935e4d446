// The in-process engine: libclamav with the signatures of a database
// directory, loaded afresh by tarnove-clamav, which SCAN starts and feeds
// file descriptors. A crash or hang of libclamav on a hostile file costs
// only that file's verdict, never the report.
#ifndef TARNOVE_SCANNER_HELPER_ENGINE_H_
#define TARNOVE_SCANNER_HELPER_ENGINE_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "scanner/engine.h"
#include "scanner/socket_io.h"

namespace tarnove::scanner {

class HelperEngine : public ScanEngine {
 public:
  // `program` is the tarnove-clamav to run, `arguments` what follows its
  // name (the database directory, then limits as KEY=VALUE).
  // `answer_timeout` bounds the load and each verdict, `io_timeout` each
  // send.
  HelperEngine(std::string program, std::vector<std::string> arguments, Millis io_timeout,
               Millis answer_timeout);
  // Ends the helper, killing it if it does not go at once.
  ~HelperEngine() override;
  HelperEngine(const HelperEngine&) = delete;
  HelperEngine& operator=(const HelperEngine&) = delete;

  // Starts the helper and waits until it has loaded the signatures.
  bool Start(std::string* reason) override;
  std::string Description() const override;
  std::optional<uint64_t> SignatureCount() const override { return signatures_; }
  // One file at a time: the helper scans in a single thread anyway.
  bool Ready() const override { return !pending_; }
  void Submit(int fd) override;
  Verdict Next() override;

 private:
  // Ends the helper (killing it first when `kill` is set) and says how it
  // ended, for messages.
  std::string Reap(bool kill);

  std::string program_;
  std::vector<std::string> arguments_;
  Millis io_timeout_;
  Millis answer_timeout_;
  pid_t pid_ = -1;
  UniqueFd socket_;
  uint64_t signatures_ = 0;
  bool pending_ = false;
  int submit_error_ = 0;  // how sending the pending file failed, or 0
  std::string version_;
  std::string database_dir_;
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_HELPER_ENGINE_H_
