// SPDX-License-Identifier: GPL-2.0-or-later
#include "clamav/scan_pool.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "clamav/engine.h"
#include "scanner/helper_protocol.h"
#include "util/fd_passing.h"

namespace tarnove::scanner {

namespace {

constexpr char kMalformedAnswer[] = "malformed request ERROR";

// What one scan learns besides its result, on the thread that scans.
struct ScanNotes {
  // The first name found, so that a heuristic that leaves cl_scandesc's
  // name empty (a file over the size limit does) is still named.
  std::string found;
  std::string read_error;  // libclamav's first complaint of a failed read
};

void KeepName(int, const char* name, void* context) {
  auto* notes = static_cast<ScanNotes*>(context);
  if (notes->found.empty() && name != nullptr) notes->found = name;
}

// Receives one request; false at the end of the conversation.
bool ReceiveRequest(int socket, UniqueFd* file, bool* well_formed) {
  char text[64];
  std::vector<UniqueFd> fds;
  bool truncated = false;
  // Room for more than the one descriptor, so that a request with several
  // is told malformed rather than cut short.
  ssize_t got = ReceiveWithFds(socket, text, sizeof text, 4, &fds, &truncated);
  if (got <= 0) return false;
  *file = fds.empty() ? UniqueFd() : std::move(fds.front());
  *well_formed = fds.size() == 1 && !truncated &&
                 std::string_view(text, static_cast<size_t>(got)) == kHelperScanRequest;
  return true;
}

bool MoreWaiting(int socket) {
  pollfd entry{socket, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

void NoteScanMessage(const char* message, void* context) {
  std::string_view text = message != nullptr ? message : "";
  auto* notes = static_cast<ScanNotes*>(context);
  if (!text.starts_with("fmap_readpage:") || !notes->read_error.empty()) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  notes->read_error = text;
}

unsigned DefaultScanThreads() {
  cpu_set_t cpus;
  int count = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return static_cast<unsigned>(std::clamp(count, 1, kHelperDefaultMostThreads));
}

std::string ScanOneFile(int fd, const cl_engine* engine) {
  cl_scan_options options{};
  // A zeroed `parse` looks into nothing: archives inside an upload would
  // pass unopened.
  options.parse = ~0u;
  options.general = CL_SCAN_GENERAL_HEURISTICS;
  // Fail closed: what is too big, too deep or encrypted to be scanned
  // whole is a finding.
  options.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE;
  const char* name = nullptr;
  unsigned long scanned = 0;
  ScanNotes notes;
  cl_error_t result = cl_scandesc_callback(fd, nullptr, &name, &scanned, engine, &options, &notes);
  if (result == CL_VIRUS) {
    std::string found = notes.found.empty() && name != nullptr ? name : notes.found;
    return (found.empty() ? std::string("Unnamed.Finding") : found) + " FOUND";
  }
  // libclamav judges the bytes it could read and calls the file clean
  // when a read fails: that is no verdict on the file.
  if (result == CL_CLEAN && !notes.read_error.empty()) return notes.read_error + " ERROR";
  if (result == CL_CLEAN) return "OK";
  return std::string(cl_strerror(result)) + " ERROR";
}

ScanPool::ScanPool(cl_engine* engine, unsigned threads)
    : engine_(engine), most_workers_(threads > 1 ? threads : 0) {
  // The engine's, not a scan's: set once, before any second thread scans.
  cl_engine_set_clcb_virus_found(engine, KeepName);
}

ScanPool::~ScanPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool ScanPool::StartWorker() {
  try {
    workers_.emplace_back(&ScanPool::Work, this);
    return true;
  } catch (const std::system_error&) {
    // A host out of threads: the workers already there do the work.
    return false;
  }
}

void ScanPool::Serve(int socket) {
  std::unique_lock lock(mutex_);
  socket_ = socket;
  next_answer_ = 0;
  lock.unlock();
  uint64_t number = 0;
  Job job;
  while (ReceiveRequest(socket, &job.file, &job.well_formed)) {
    job.number = number++;
    lock.lock();
    // Alone, and with nothing behind it: scanned here, without a hand-over
    // to another thread, as most files of a small upload are.
    bool here = unanswered_ == 0 && (most_workers_ == 0 || !MoreWaiting(socket));
    if (!here) {
      queue_.push_back(std::move(job));
      ++unanswered_;
      if (queue_.size() > idle_ && workers_.size() < most_workers_ && !StartWorker() &&
          workers_.empty()) {
        job = std::move(queue_.back());
        queue_.pop_back();
        --unanswered_;
        here = true;
      }
    }
    lock.unlock();
    if (here) {
      // Nothing is unanswered: no worker sends meanwhile.
      SendMessage(socket,
                  job.well_formed ? ScanOneFile(job.file.get(), engine_) : kMalformedAnswer);
      lock.lock();
      ++next_answer_;
      lock.unlock();
    } else {
      work_.notify_one();
    }
    job = Job();
  }
  lock.lock();
  // Nobody is left to read the answers: what has not started is dropped,
  // and what runs is let finish (its temporary files go with its scan).
  socket_ = -1;
  unanswered_ -= queue_.size() + answers_.size();
  queue_.clear();
  answers_.clear();
  done_.wait(lock, [this] { return unanswered_ == 0; });
}

void ScanPool::SendDue() {
  for (auto due = answers_.begin(); due != answers_.end() && due->first == next_answer_;
       due = answers_.erase(due)) {
    SendMessage(socket_, due->second);
    ++next_answer_;
    --unanswered_;
  }
}

void ScanPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string answer = job.well_formed ? ScanOneFile(job.file.get(), engine_) : kMalformedAnswer;
    job.file.Reset();
    lock.lock();
    if (socket_ >= 0) {
      answers_.emplace(job.number, std::move(answer));
      SendDue();
    } else {
      --unanswered_;
    }
    if (unanswered_ == 0) done_.notify_all();
  }
}

}  // namespace tarnove::scanner
