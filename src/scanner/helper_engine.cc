// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/helper_engine.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "run_engine/run_engine.h"
#include "scanner/clamd_engine.h"
#include "scanner/helper_protocol.h"
#include "util/private_dir.h"
#include "util/process_fd.h"

// Scans files by passing their open descriptors to a separate ClamAV process over a packet socket;
// that process is either a child of this object or an engine shared by a run and found at a socket
// path. Start obtains the socket and reads one ready or failure message, which also sets how many
// files may be pending. Submit queues a Request and sends its descriptor; Next matches the oldest
// Request with the next reply, so both must keep one order. A send or receive error surfaces in
// Next, where GiveUp ends the engine and settles whatever is still pending.
extern char** environ;

namespace tarnove::scanner {

namespace {

// Turns a waitpid status into a phrase that callers put after the program's name: a process that
// called exit(3) gives "exited with status 3", one ended by SIGKILL "was killed by signal 9
// (Killed)".
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           ::strsignal(WTERMSIG(status)) + ")";
  }
  return "ended";
}

// The next word of `text`, which it leaves after the blank; false when no
// blank follows it.
bool TakeWord(std::string_view* text, std::string* word) {
  // Without a blank both outputs stay as they were, so the last field of a message is read as the
  // remainder, not with this function.
  size_t space = text->find(' ');
  if (space == std::string_view::npos) return false;
  *word = std::string(text->substr(0, space));
  text->remove_prefix(space + 1);
  return true;
}

// The whole word must be a decimal number that fits 64 bits: "12x", "-1" and an empty word are
// refused. The word is taken off `text` even then.
bool TakeNumber(std::string_view* text, uint64_t* number) {
  std::string word;
  if (!TakeWord(text, &word)) return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), *number);
  return error == std::errc() && end == word.data() + word.size();
}

// Reads signature count, thread count, version, date and directory, in that order. The directory
// comes last and takes the rest of the text, so it may contain blanks. The caller must have
// checked the kHelperReady prefix, which is cut off unseen. With 4 threads the window is 8, with 1
// it is 1. On false some outputs may already be written.
bool ParseReady(std::string_view text, uint64_t* signatures, size_t* window, std::string* version,
                std::string* date, std::string* database_dir) {
  text.remove_prefix(kHelperReady.size());
  uint64_t threads = 0;
  if (!TakeNumber(&text, signatures) || !TakeNumber(&text, &threads) || threads < 1 ||
      threads > kHelperMostThreads) {
    return false;
  }
  *window = threads == 1 ? 1 : 2 * threads;
  if (!TakeWord(&text, version) || !TakeWord(&text, date)) return false;
  // A lone "-" means no date, which SignatureDate reports as "".
  if (*date == "-") date->clear();
  *database_dir = std::string(text);
  return true;
}

}  // namespace

HelperEngine::HelperEngine(std::string program, std::vector<std::string> arguments,
                           Millis io_timeout, Millis answer_timeout,
                           std::optional<RunEngineAddress> run)
    : program_(std::move(program)),
      arguments_(std::move(arguments)),
      io_timeout_(io_timeout),
      answer_timeout_(answer_timeout),
      run_(std::move(run)) {}

HelperEngine::~HelperEngine() {
  // With the run's engine pid_ stays -1, so nothing is waited for or killed here.
  if (pid_ > 0) Reap(false);
}

bool HelperEngine::SpawnRunEngine(std::string* reason) {
  std::string serve = kHelperServeOption;
  std::string owner = std::to_string(run_->owner);
  // These pointers borrow the buffers of the strings, which must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> argv{program_.data(), serve.data(), socket_path_.data(), owner.data()};
  for (std::string& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The engine outlives this command: not a byte of it may reach the
  // report, and it holds nothing of the command open.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t starter = -1;
  // posix_spawn returns the error number itself and does not promise to set errno.
  int error = ::posix_spawn(&starter, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    *reason = "cannot start " + program_ + ": " + std::strerror(error);
    return false;
  }
  // It ends as soon as the engine listens, before the signatures load.
  int status = 0;
  while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
  }
  // Status 3 is accepted like 0; whether an engine really listens is settled by the caller's next
  // attempt to connect.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) return true;
  *reason = "cannot start the engine of the run: " + std::string(kHelperProgramName) + " " +
            DescribeStatus(status);
  return false;
}

void HelperEngine::AbandonRunEngine() {
  socket_.Reset();
  // The process descriptor keeps naming the same process, so the signal cannot hit another one
  // that was given its pid later.
  if (run_engine_.valid()) SignalProcessFd(run_engine_.get(), SIGKILL);
  run_engine_.Reset();
  ::unlink(socket_path_.c_str());
}

bool HelperEngine::StartRunEngine(std::string* reason) {
  // Only in a directory nobody else may enter is an engine that answers
  // there this run's.
  if (!MakePrivateDirectory(run_->dir, "the engine's directory", reason)) return false;
  socket_path_ = RunEngineSocketPath(run_->dir, program_, arguments_);
  bool started = false;
  // Three attempts cover the longest useful path: the first reaches an engine that is just ending,
  // the second finds no listener and starts one, the third connects to it. `started` limits this
  // to one spawn per call.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int error = ConnectUnix(socket_path_, io_timeout_, &socket_, SOCK_SEQPACKET);
    // ENOENT means there is no socket file, ECONNREFUSED that the file is there but nobody listens
    // on it.
    if (error == ENOENT || error == ECONNREFUSED) {
      if (started) break;
      ::unlink(socket_path_.c_str());  // an engine that ended left it
      if (!SpawnRunEngine(reason)) return false;
      started = true;
      continue;
    }
    if (error != 0) {
      *reason =
          "cannot reach the engine of the run at " + socket_path_ + ": " + std::strerror(error);
      return false;
    }
    // The kernel supplies these credentials, not the peer. The user is compared before any message
    // is read, and the pid is what the process descriptor is opened from.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0 ||
        peer.uid != ::geteuid()) {
      *reason = "the engine at " + socket_path_ + " is not this user's";
      socket_.Reset();
      return false;
    }
    // Opened before the wait for the answer, so that AbandonRunEngine has a process to kill when
    // the answer does not come.
    run_engine_ = OpenProcessFd(peer.pid);
    std::string message;
    error = ReceiveUntilNul(socket_.get(), &message, answer_timeout_);
    if (error == 0 && message.starts_with(kHelperReady) &&
        ParseReady(message, &signatures_, &window_, &version_, &signature_date_, &database_dir_)) {
      return true;
    }
    // An engine that reports its own failure is only disconnected from: it is not killed and its
    // socket file stays.
    if (error == 0 && message.starts_with(kHelperFail)) {
      *reason = message.substr(kHelperFail.size());
      socket_.Reset();
      return false;
    }
    // Error 0 here means a message that is neither a valid ready nor a failure. Such an engine,
    // like a silent one, is killed so that a later SCAN does not connect to it again.
    if (error == 0 || error == ETIMEDOUT) {
      *reason = error == 0 ? "unexpected message \"" + message + "\" from the engine of the run"
                           : "the engine of the run did not answer in time";
      AbandonRunEngine();
      return false;
    }
    // Gone before it answered. One found running may have been ending
    // just then: start a fresh one. One just started has failed.
    socket_.Reset();
    run_engine_.Reset();
    if (started) {
      *reason = "the engine of the run ended before loading the signatures";
      return false;
    }
    ::unlink(socket_path_.c_str());
  }
  *reason = "the engine of the run does not listen on " + socket_path_;
  return false;
}

// Needs a positive pid_. Polls every 2 ms for about two seconds, then kills the helper and waits
// without a limit, so no zombie is left behind.
std::string HelperEngine::Reap(bool kill) {
  socket_.Reset();  // the helper ends when its end of the pair closes
  if (kill) ::kill(pid_, SIGKILL);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // Stops when the child has been collected, or on an error other than EINTR, such as ECHILD,
    // where further waiting would get nowhere.
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (done == 0 && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Keeps the destructor from waiting for, or signalling, a pid the system may since have given to
  // another process.
  pid_ = -1;
  return std::string(kHelperProgramName) + " " + DescribeStatus(status);
}

bool HelperEngine::Start(std::string* reason) {
  if (program_.empty()) {
    *reason = std::string("cannot find ") + kHelperProgramName +
              ": the directory of the running program is unknown";
    return false;
  }
  if (run_) return StartRunEngine(reason);
  int pair[2];
  // SOCK_SEQPACKET keeps each message whole and apart from the next. SOCK_CLOEXEC closes both ends
  // in the helper at exec, except for the copy made on its standard input.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
    *reason = std::string("cannot make a socket pair: ") + std::strerror(errno);
    return false;
  }
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);

  std::vector<char*> argv;
  argv.push_back(program_.data());
  for (std::string& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  // Nothing the helper prints may land in the report.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  int error = ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    pid_ = -1;
    *reason = "cannot start " + program_ + ": " + std::strerror(error);
    return false;
  }
  // While this copy of the helper's end stayed open, the death of the helper would not show as end
  // of file, and the receive below would last until its timeout.
  theirs.Reset();
  socket_ = std::move(ours);
  // Affects this end only; the helper's end keeps its own blocking mode.
  if (int failure = SetNonBlocking(socket_.get())) {
    *reason = std::string("cannot set up the socket pair: ") + std::strerror(failure);
    Reap(true);
    return false;
  }

  std::string message;
  error = ReceiveUntilNul(socket_.get(), &message, answer_timeout_);
  if (error == 0 && message.starts_with(kHelperReady) &&
      ParseReady(message, &signatures_, &window_, &version_, &signature_date_, &database_dir_)) {
    return true;
  }
  // A helper that reported failure or closed the socket gets Reap's two seconds to end by itself;
  // one that is silent or sends something unexpected is killed at once.
  if (error == 0 && message.starts_with(kHelperFail)) {
    *reason = message.substr(kHelperFail.size());
    Reap(false);
  } else if (error == ETIMEDOUT) {
    *reason = "the signatures did not load in time";
    Reap(true);
  } else if (error == 0) {
    *reason = "unexpected message \"" + message + "\" from " + program_;
    Reap(true);
  } else {
    *reason = Reap(false) + " before loading the signatures";
  }
  return false;
}

std::string HelperEngine::Description() const {
  // The directory is the one named in the ready message, not the one in arguments_.
  return "ClamAV " + version_ + " in-process, signatures from " + database_dir_;
}

void HelperEngine::Submit(int fd) {
  Request& request = requests_.emplace_back();
  // The socket is already closed after a loss, so the file gets its verdict here and Next returns
  // it in turn.
  if (lost_) {
    request.verdict = Verdict::Lost(kFailedNotScanned, "");
    return;
  }
  // Taken before the send, so time spent sending counts towards the answer timeout.
  request.sent_at = Clock::now();
  // A failed send is only noted: files sent earlier may still have answers on the way, and Next
  // must deliver those first.
  request.send_error = SendWithDescriptor(socket_.get(), kHelperScanRequest, fd, io_timeout_);
}

Verdict HelperEngine::Next() {
  // The queue must not be empty.
  Request& request = requests_.front();
  if (!request.verdict) {
    int error = request.send_error;
    std::string reply;
    if (error == 0) {
      // The helper answers in order: a file waits for those before it,
      // scanned beside it.
      Clock::time_point deadline = std::max(request.sent_at, last_answer_) + answer_timeout_;
      // With a timeout of 60 s, a file sent at 0 s whose predecessor was answered at 50 s has
      // until 110 s. Rounding up keeps a last fraction of a millisecond from becoming no wait at
      // all, and a deadline already past gives 0, not a negative time.
      auto left = std::chrono::ceil<Millis>(deadline - Clock::now());
      error = ReceiveUntilNul(socket_.get(), &reply, std::max(left, Millis(0)));
    }
    if (error == 0) {
      request.verdict = ParseClamdReply(reply);
      last_answer_ = Clock::now();
    } else {
      // Gives this request a verdict too, which the dereference below relies on.
      GiveUp(error);
    }
  }
  Verdict verdict = std::move(*request.verdict);
  requests_.pop_front();
  return verdict;
}

// Called with the oldest request unanswered. Afterwards no pending request lacks a verdict, so
// later calls of Next touch neither the socket nor pid_.
void HelperEngine::GiveUp(int error) {
  Verdict lost;
  if (run_) {
    // Whatever became of it, the next SCAN starts a fresh one.
    AbandonRunEngine();
    lost =
        error == ETIMEDOUT
            ? Verdict::Lost(kFailedTimeout, "no verdict in time; the engine of the run was stopped")
            : Verdict::Lost(kFailedDropped, "the engine of the run went away during the scan");
  } else if (error == ETIMEDOUT) {
    lost = Verdict::Lost(kFailedTimeout, "no verdict in time; " + Reap(true));
  } else {
    lost = Verdict::Lost(kFailedDropped, Reap(false) + " during the scan");
  }
  // Covers files submitted from now on; the loop below covers those already queued. With three
  // pending after a timeout, they become Timeout, NotScanned and NotScanned.
  lost_ = true;
  bool first = true;
  for (Request& request : requests_) {
    if (request.verdict) continue;
    request.verdict = first ? std::move(lost) : Verdict::Lost(kFailedNotScanned, "");
    first = false;
  }
}

}  // namespace tarnove::scanner
