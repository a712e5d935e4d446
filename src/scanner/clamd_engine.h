// The engine behind a running clamd: files go to it by descriptor over its
// Unix socket (FILDES: clamd needs no access to the work directory and no
// stream limit applies), or as a stream over TCP (INSTREAM).
#ifndef TARNOVE_SCANNER_CLAMD_ENGINE_H_
#define TARNOVE_SCANNER_CLAMD_ENGINE_H_

#include <string>
#include <string_view>

#include "scanner/engine.h"
#include "scanner/settings.h"
#include "scanner/socket_io.h"

namespace tarnove::scanner {

// Turns one reply of clamd (or of tarnove-clamav, which answers alike),
// without its NUL, into a verdict: "fd[5]: OK" is clean, "stream: NAME
// FOUND" a finding, "... ERROR" a failure (Scan.Failed.StreamLimit for
// clamd's "INSTREAM size limit exceeded", Scan.Failed.EngineError
// otherwise), anything else Scan.Failed.EngineError.
Verdict ParseClamdReply(std::string_view reply);

class ClamdEngine : public ScanEngine {
 public:
  // `io_timeout` bounds each connect and send, `answer_timeout` each wait
  // for a reply.
  ClamdEngine(ClamdAddress address, Millis io_timeout, Millis answer_timeout);

  // Asks clamd for its version: that it answers is what makes it an engine.
  bool Start(std::string* reason) override;
  std::string Description() const override;
  // clamd does not tell how many signatures it holds.
  std::optional<uint64_t> SignatureCount() const override { return std::nullopt; }
  // One connection per file, so that a file clamd drops costs only itself.
  Verdict Scan(int fd) override;

 private:
  // 0 or an errno value, with *detail saying what failed.
  int Connect(UniqueFd* socket, std::string* detail);
  Verdict ScanByDescriptor(int socket, int fd);
  Verdict ScanByStream(int socket, int fd);
  // The verdict from clamd's reply once the request is out.
  Verdict AwaitReply(int socket);

  ClamdAddress address_;
  Millis io_timeout_;
  Millis answer_timeout_;
  std::string version_;
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_CLAMD_ENGINE_H_
