// SPDX-License-Identifier: GPL-2.0-or-later
// Inside tarnove-clamav: the conversation with one SCAN (see
// scanner/helper_protocol.h), its files scanned on several threads that
// share the one compiled engine, which libclamav allows, the answers sent
// in the order of the requests.
#ifndef TARNOVE_CLAMAV_SCAN_POOL_H_
#define TARNOVE_CLAMAV_SCAN_POOL_H_

#include <clamav.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/fd.h"

namespace tarnove::scanner {

// Files scanned at once when the setting does not say: the CPUs this
// process may run on, at most kHelperDefaultMostThreads.
unsigned DefaultScanThreads();

// Takes a message libclamav logs in the middle of a scan (`context` is
// the scan's): one that tells of a failed read makes the scan's answer an
// error, whatever libclamav's result.
void NoteScanMessage(const char* message, void* context);

// Scans one file, from its start, with the options SCAN relies on; the
// answer as clamd gives it: "OK", "<name> FOUND" or "<reason> ERROR".
std::string ScanOneFile(int fd, const cl_engine* engine);

class ScanPool {
 public:
  // Up to `threads` files at once; with 1, every file on the thread that
  // serves the conversation, as before there was a pool. `engine` is
  // compiled; the pool sets its callback of findings, and it is changed no
  // more.
  ScanPool(cl_engine* engine, unsigned threads);
  // Stops the workers once they are idle.
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Answers requests on `socket` until the peer closes it or a receive
  // fails, and returns once no scan of them is left running (files not
  // yet started when the peer went are left unscanned). The workers are
  // started as they are needed, only when files wait for a thread, and
  // stay for the next conversation: a SCAN of a few small files, each
  // answered before the next comes, runs on this thread alone.
  void Serve(int socket);

  unsigned threads() const { return most_workers_ == 0 ? 1 : most_workers_; }

 private:
  struct Job {
    uint64_t number = 0;  // in the conversation, from 0
    UniqueFd file;
    bool well_formed = false;
  };

  void Work();
  // With mutex_ held: starts one more worker; false when none could be.
  bool StartWorker();
  // With mutex_ held: sends the answers due, in order.
  void SendDue();

  const cl_engine* engine_;
  const unsigned most_workers_;  // 0: no workers, one thread scans all

  std::mutex mutex_;
  std::condition_variable work_;             // a job queued, or stopping_
  std::condition_variable done_;             // unanswered_ fell to 0
  std::deque<Job> queue_;                    // not yet started
  std::map<uint64_t, std::string> answers_;  // scanned, waiting for those before
  int socket_ = -1;                          // while a conversation takes answers
  uint64_t next_answer_ = 0;                 // the number of the next answer due
  uint64_t unanswered_ = 0;                  // queued, in a scan, or not yet sent
  unsigned idle_ = 0;                        // workers waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_CLAMAV_SCAN_POOL_H_
