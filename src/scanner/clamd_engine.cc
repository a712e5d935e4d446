// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/clamd_engine.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

namespace tarnove::scanner {

namespace {

constexpr std::string_view kFoundSuffix = " FOUND";
constexpr std::string_view kErrorSuffix = " ERROR";
constexpr size_t kChunkSize = 64 * 1024;
// Far longer than any answer of clamd, a finding's name included.
constexpr size_t kMaxReply = 64 * 1024;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Drops the "fd[5]: " or "stream: " (and, in a session, "1: ") before the
// answer itself.
std::string_view AfterPrefixes(std::string_view reply) {
  for (;;) {
    size_t colon = reply.find(": ");
    if (colon == std::string_view::npos) return reply;
    std::string_view head = reply.substr(0, colon);
    bool is_prefix = head == "stream" || (head.starts_with("fd[") && head.ends_with("]")) ||
                     head.find_first_not_of("0123456789") == std::string_view::npos;
    if (!is_prefix || head.empty()) return reply;
    reply.remove_prefix(colon + 2);
  }
}

std::string SocketMessage(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

Verdict ParseClamdReply(std::string_view reply) {
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.remove_suffix(1);
  std::string_view answer = AfterPrefixes(reply);
  if (answer == "OK") return Verdict::Clean();
  if (EndsWith(answer, kFoundSuffix)) {
    std::string_view name = answer.substr(0, answer.size() - kFoundSuffix.size());
    if (name.empty()) return Verdict::Found("Unnamed.Finding");
    return Verdict::Found(std::string(name));
  }
  if (EndsWith(answer, kErrorSuffix)) {
    std::string_view why = answer.substr(0, answer.size() - kErrorSuffix.size());
    if (why.find("size limit exceeded") != std::string_view::npos) {
      return Verdict::Failed(kFailedStreamLimit, std::string(why));
    }
    return Verdict::Failed(kFailedEngineError, std::string(why));
  }
  return Verdict::Failed(kFailedEngineError, "unexpected reply \"" + std::string(reply) + "\"");
}

ClamdEngine::ClamdEngine(ClamdAddress address, Millis io_timeout, Millis answer_timeout)
    : address_(std::move(address)), io_timeout_(io_timeout), answer_timeout_(answer_timeout) {}

ClamdEngine::~ClamdEngine() { EndSession(/*polite=*/true); }

int ClamdEngine::Connect(UniqueFd* socket, std::string* detail) {
  std::string resolver;
  int error = address_.kind == ClamdAddress::Kind::kUnix
                  ? ConnectUnix(address_.path, io_timeout_, socket)
                  : ConnectTcp(address_.host, address_.port, io_timeout_, socket, &resolver);
  if (error != 0) {
    *detail = resolver.empty() ? SocketMessage("connect", error)
                               : "cannot resolve " + address_.host + ": " + resolver;
  }
  return error;
}

int ClamdEngine::OpenSession(std::string* detail) {
  UniqueFd socket;
  if (int error = Connect(&socket, detail)) return error;
  if (int error = SendAll(socket.get(), std::string_view("zIDSESSION\0", 11), io_timeout_)) {
    *detail = SocketMessage("session", error);
    return error;
  }
  socket_ = std::move(socket);
  next_id_ = 1;
  renew_session_ = false;
  received_.clear();
  pings_.clear();
  last_sent_ = Clock::now();
  return 0;
}

void ClamdEngine::EndSession(bool polite) {
  if (!socket_.valid()) return;
  // Without waiting: clamd ends the session on its own when it sees the
  // connection closed.
  if (polite) (void)::send(socket_.get(), "zEND", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
  socket_.Reset();
  received_.clear();
  pings_.clear();
}

bool ClamdEngine::Start(std::string* reason) { return BeginStart(reason) && FinishStart(reason); }

bool ClamdEngine::BeginStart(std::string* reason) {
  std::string detail;
  if (OpenSession(&detail) != 0) {
    *reason = "clamd at " + address_.text + ": " + detail;
    return false;
  }
  // A failed send is told as FinishStart's, as a missing answer is.
  version_error_ = SendAll(socket_.get(), std::string_view("zVERSION\0", 9), io_timeout_);
  ++next_id_;  // the version's number, 1
  version_pending_ = true;
  version_reply_.reset();
  version_asked_at_ = Clock::now();
  return true;
}

bool ClamdEngine::FinishStart(std::string* reason) {
  int error = version_error_;
  const auto deadline = version_asked_at_ + answer_timeout_;
  while (error == 0 && !version_reply_) {
    // A file's send that failed has read what clamd sent and closed.
    if (!socket_.valid()) {
      error = ECONNRESET;
      break;
    }
    if (received_.size() > kMaxReply) {
      error = EMSGSIZE;
      break;
    }
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    error = ReceiveSome(socket_.get(), &received_, std::max(left, Millis(0)));
    if (error == 0) TakeReplies();
  }
  version_pending_ = false;
  std::string detail;
  const std::string prefix = "1: ";
  if (version_reply_ && version_reply_->starts_with(prefix + "ClamAV")) {
    version_ = version_reply_->substr(prefix.size());
    return true;
  }
  if (version_reply_) {
    detail = "unexpected version reply \"" + *version_reply_ + "\"";
  } else if (error == ECONNRESET) {
    detail = "closed the connection without a version";
  } else if (error == ETIMEDOUT) {
    detail = "gave no version in time";
  } else {
    detail = SocketMessage("version", error);
  }
  *reason = "clamd at " + address_.text + ": " + detail;
  // Whatever files were sent are not to be waited for.
  GiveUp(kFailedUnreachable, *reason);
  lost_ = true;
  return false;
}

std::string ClamdEngine::SignatureDate() const {
  size_t slash = version_.find('/');
  if (slash != std::string::npos) slash = version_.find('/', slash + 1);
  if (slash == std::string::npos) return "";
  struct tm when {};
  const char* end = ::strptime(version_.c_str() + slash + 1, "%a %b %d %H:%M:%S %Y", &when);
  if (end == nullptr) return "";
  char text[16];
  if (std::strftime(text, sizeof text, "%Y-%m-%d", &when) == 0) return "";
  return text;
}

std::string ClamdEngine::Description() const {
  return "clamd at " + address_.text + " (" + version_ + ")";
}

bool ClamdEngine::Ready() const {
  size_t window = address_.kind == ClamdAddress::Kind::kUnix ? kWindow : 1;
  return requests_.size() < window;
}

bool ClamdEngine::HasUnanswered() const {
  return version_pending_ || !pings_.empty() ||
         std::any_of(requests_.begin(), requests_.end(),
                     [](const Request& r) { return !r.verdict; });
}

void ClamdEngine::Submit(int fd) {
  // clamd ends a session on some errors (a stream over its limit, a
  // command it could not take), and after ReadTimeout without a command;
  // clamd speaking while it owes us nothing has ended it.
  if (socket_.valid() && !HasUnanswered() && (renew_session_ || PeerHasSpoken(socket_.get()))) {
    EndSession(/*polite=*/true);
  }
  Request& request = requests_.emplace_back();
  if (lost_) {
    request.verdict = Verdict::Lost(kFailedNotScanned, "");
    return;
  }
  if (!socket_.valid()) {
    std::string detail;
    if (OpenSession(&detail) != 0) {
      GiveUp(kFailedUnreachable, "clamd at " + address_.text + ": " + detail);
      return;
    }
  }
  request.id = next_id_++;
  request.sent_at = last_sent_ = Clock::now();
  if (address_.kind == ClamdAddress::Kind::kUnix) {
    SendByDescriptor(fd);
  } else {
    SendByStream(request, fd);
  }
}

void ClamdEngine::SendByDescriptor(int fd) {
  // The descriptor rides on the command's last byte, which clamd expects
  // after FILDES.
  int error =
      SendWithDescriptor(socket_.get(), std::string_view("zFILDES\0\0", 9), fd, io_timeout_);
  if (error == ETIMEDOUT) {
    GiveUp(kFailedTimeout, "clamd at " + address_.text + " took no request");
  } else if (error != 0) {
    Drop(error);
  }
}

void ClamdEngine::SendByStream(Request& request, int fd) {
  int error = SendAll(socket_.get(), std::string_view("zINSTREAM\0", 10), io_timeout_);
  std::string chunk(4 + kChunkSize, '\0');
  off_t offset = 0;
  while (error == 0) {
    // clamd answers early, and closes, when the stream is over its limit;
    // sending on would have the answer lost to a reset.
    if (PeerHasSpoken(socket_.get())) {
      error = ReceiveSome(socket_.get(), &received_, Millis(0));
      if (error == ETIMEDOUT) error = 0;
      if (error != 0) break;
      TakeReplies();
      if (request.verdict) {
        EndSession(/*polite=*/false);
        return;
      }
      continue;
    }
    ssize_t got = ::pread(fd, chunk.data() + 4, kChunkSize, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      request.verdict = Verdict::Failed(kFailedUnreadable, SocketMessage("read", errno));
      // A stream cut short leaves the session in the middle of it.
      EndSession(/*polite=*/false);
      return;
    }
    offset += got;
    uint32_t length = htonl(static_cast<uint32_t>(got));
    std::memcpy(chunk.data(), &length, 4);
    error = SendAll(socket_.get(), std::string_view(chunk.data(), 4 + static_cast<size_t>(got)),
                    io_timeout_);
    if (got == 0) break;  // that was the zero-length chunk that ends the stream
  }
  if (error == ETIMEDOUT) {
    GiveUp(kFailedTimeout, "clamd at " + address_.text + " took no more data");
  } else if (error != 0) {
    Drop(error);
  }
}

void ClamdEngine::SendPing() {
  int error = SendAll(socket_.get(), std::string_view("zPING\0", 6), io_timeout_);
  last_sent_ = Clock::now();
  if (error == 0) {
    pings_.push_back(next_id_++);
  } else if (error == ETIMEDOUT) {
    GiveUp(kFailedTimeout, "clamd at " + address_.text + " took no request");
  } else {
    Drop(error);
  }
}

Verdict ClamdEngine::Next() {
  while (!requests_.front().verdict) {
    Clock::time_point deadline =
        std::max(requests_.front().sent_at, last_answer_) + answer_timeout_;
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      GiveUp(kFailedTimeout, "clamd at " + address_.text + " gave no answer in time");
      break;
    }
    Clock::time_point wake = std::min(deadline, last_sent_ + kKeepAlive);
    if (wake <= now) {
      SendPing();
      continue;
    }
    // Rounded up, so that the wait does not end just short of the deadline.
    auto wait = std::chrono::ceil<Millis>(wake - now);
    int error = ReceiveSome(socket_.get(), &received_, wait);
    if (error == ETIMEDOUT) continue;
    if (error != 0) {
      Drop(error);
      break;
    }
    TakeReplies();
  }
  Verdict verdict = std::move(*requests_.front().verdict);
  requests_.pop_front();
  return verdict;
}

void ClamdEngine::TakeReplies() {
  size_t start = 0;
  for (size_t end; (end = received_.find('\0', start)) != std::string::npos; start = end + 1) {
    std::string_view reply(received_.data() + start, end - start);
    if (version_pending_ && !version_reply_) {
      // A file's answer may come first only from a clamd that did not
      // answer the version in turn; anything else is the version's
      // answer, whatever it says, for FinishStart to judge.
      if (!reply.starts_with("1: ") && TakeReply(reply)) continue;
      version_reply_ = std::string(reply);
      continue;
    }
    if (!TakeReply(reply)) {
      GiveUp(kFailedDropped, "clamd at " + address_.text + " sent a reply to no request: \"" +
                                 std::string(reply) + "\"");
      return;
    }
  }
  received_.erase(0, start);
  // Before the version, FinishStart bounds what comes.
  if (version_pending_ && !version_reply_) return;
  if (received_.size() > kMaxReply) {
    GiveUp(kFailedDropped, "clamd at " + address_.text + " sent a reply without end");
  }
}

bool ClamdEngine::TakeReply(std::string_view reply) {
  uint64_t id = 0;
  auto [end, error] = std::from_chars(reply.data(), reply.data() + reply.size(), id);
  std::string_view rest = reply.substr(static_cast<size_t>(end - reply.data()));
  if (error != std::errc() || !rest.starts_with(": ")) return false;
  rest.remove_prefix(2);
  if (auto ping = std::find(pings_.begin(), pings_.end(), id); ping != pings_.end()) {
    pings_.erase(ping);
    return true;
  }
  for (Request& request : requests_) {
    if (request.id != id || request.verdict) continue;
    request.verdict = ParseClamdReply(rest);
    if (request.verdict->kind == Verdict::Kind::kFailed) renew_session_ = true;
    last_answer_ = Clock::now();
    return true;
  }
  return false;
}

void ClamdEngine::Drop(int error) {
  // What clamd sent before it went is still there to be read.
  int read_error = 0;
  while (socket_.valid() && read_error == 0) {
    read_error = ReceiveSome(socket_.get(), &received_, Millis(0));
    if (read_error == 0) TakeReplies();
  }
  std::string detail = "clamd at " + address_.text + " dropped the connection";
  if (error != ECONNRESET && error != EPIPE) detail += std::string(": ") + std::strerror(error);
  // Such as "COMMAND READ TIMED OUT", which ends in a newline, not a NUL.
  std::string_view last = received_;
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.remove_suffix(1);
  if (!last.empty()) detail += " after \"" + std::string(last) + "\"";
  GiveUp(kFailedDropped, detail);
}

void ClamdEngine::GiveUp(const char* name, const std::string& detail) {
  EndSession(/*polite=*/false);
  bool first = true;
  for (Request& request : requests_) {
    if (request.verdict) continue;
    request.verdict = first ? Verdict::Lost(name, detail) : Verdict::Lost(kFailedNotScanned, "");
    first = false;
  }
  // With every file answered only the session is gone, and the next file
  // opens a new one.
  if (!first) lost_ = true;
}

}  // namespace tarnove::scanner
