// SPDX-License-Identifier: GPL-2.0-or-later
// The engine behind a running clamd: files go to it by descriptor over its
// Unix socket (FILDES: clamd needs no access to the work directory and no
// stream limit applies), or as a stream over TCP (INSTREAM).
//
// A SCAN talks to clamd in one session (IDSESSION ... END), VERSION
// included. Over the Unix socket up to kWindow files are in clamd's hands
// at once and their answers, which clamd sends as each scan ends, are told
// apart by their request numbers; over TCP files go one at a time.
#ifndef TARNOVE_SCANNER_CLAMD_ENGINE_H_
#define TARNOVE_SCANNER_CLAMD_ENGINE_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Files in clamd's hands at once over the Unix socket. clamd reads no
  // more from any client while its queue (MaxQueue, at least twice
  // MaxThreads) is full, so this stays well below it.
  static constexpr size_t kWindow = 16;
  // While waiting for answers, a PING at least this often: clamd ends a
  // session that sends nothing for ReadTimeout, even with scans running.
  static constexpr std::chrono::seconds kKeepAlive{1};

  // `io_timeout` bounds each connect and send, `answer_timeout` each wait
  // for an answer (from the later of the file's request and the last
  // answer to any file).
  ClamdEngine(ClamdAddress address, Millis io_timeout, Millis answer_timeout);
  // Ends the session.
  ~ClamdEngine() override;
  ClamdEngine(const ClamdEngine&) = delete;
  ClamdEngine& operator=(const ClamdEngine&) = delete;

  // Opens the session and asks clamd for its version in it: that it
  // answers is what makes it an engine.
  bool Start(std::string* reason) override;
  // VERSION goes ahead of the files instead of a round trip before them:
  // clamd answers it in the session's order, before any scan's answer.
  bool BeginStart(std::string* reason) override;
  bool FinishStart(std::string* reason) override;
  std::string Description() const override;
  // clamd does not tell how many signatures it holds.
  std::optional<uint64_t> SignatureCount() const override { return std::nullopt; }
  // From the date its VERSION reply gives ("ClamAV 1.4.6/27400/Mon Jun  2
  // 08:26:11 2025").
  std::string SignatureDate() const override;
  bool Ready() const override;
  // When clamd has ended the session, or may have (it answered ERROR),
  // and holds nothing of ours, a new one is opened first; when that
  // fails, the file is Scan.Failed.Unreachable and the engine lost.
  void Submit(int fd) override;
  // A file whose answer does not come is Scan.Failed.Timeout, or
  // Scan.Failed.Dropped when clamd closes the session or answers a request
  // it was never sent; either way the session is given up.
  Verdict Next() override;

 private:
  using Clock = std::chrono::steady_clock;

  struct Request {
    uint64_t id = 0;  // its number in the session
    Clock::time_point sent_at;
    std::optional<Verdict> verdict;  // once answered or given up on
  };

  // 0 or an errno value, with *detail saying what failed.
  int Connect(UniqueFd* socket, std::string* detail);
  int OpenSession(std::string* detail);
  // Closes the session, saying END first when `polite`.
  void EndSession(bool polite);
  bool HasUnanswered() const;
  void SendByDescriptor(int fd);
  void SendByStream(Request& request, int fd);
  void SendPing();
  // Hands each whole reply received to its request.
  void TakeReplies();
  bool TakeReply(std::string_view reply);
  // Reads what clamd sent before it went, hands it out, and gives up.
  void Drop(int error);
  // Gives up on the session: the first file unanswered gets `name`, the
  // others Scan.Failed.NotScanned, and the engine is lost; with none
  // unanswered, only the session ends.
  void GiveUp(const char* name, const std::string& detail);

  ClamdAddress address_;
  Millis io_timeout_;
  Millis answer_timeout_;
  std::string version_;
  // Between BeginStart and the version's answer: clamd's first reply.
  bool version_pending_ = false;
  std::optional<std::string> version_reply_;
  int version_error_ = 0;  // of sending VERSION
  Clock::time_point version_asked_at_;
  UniqueFd socket_;
  uint64_t next_id_ = 1;          // clamd numbers every command of a session from 1
  std::string received_;          // the start of a reply not yet whole
  std::deque<Request> requests_;  // submitted, not yet returned by Next
  std::vector<uint64_t> pings_;   // unanswered
  Clock::time_point last_sent_;
  Clock::time_point last_answer_;
  bool renew_session_ = false;  // after an ERROR, which may have ended it
  bool lost_ = false;
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_CLAMD_ENGINE_H_
