#include "scanner/clamd_engine.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnove::scanner {

namespace {

constexpr std::string_view kFoundSuffix = " FOUND";
constexpr std::string_view kErrorSuffix = " ERROR";
constexpr size_t kChunkSize = 64 * 1024;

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

bool ClamdEngine::Start(std::string* reason) {
  UniqueFd socket;
  std::string detail;
  if (Connect(&socket, &detail) == 0) {
    int error = SendAll(socket.get(), std::string_view("zVERSION\0", 9), io_timeout_);
    if (error == 0) error = ReceiveUntilNul(socket.get(), &version_, answer_timeout_);
    if (error == ECONNRESET) {
      detail = "closed the connection without a version";
    } else if (error == ETIMEDOUT) {
      detail = "gave no version in time";
    } else if (error != 0) {
      detail = SocketMessage("version", error);
    } else if (!version_.starts_with("ClamAV")) {
      detail = "unexpected version reply \"" + version_ + "\"";
    }
  }
  if (!detail.empty()) {
    *reason = "clamd at " + address_.text + ": " + detail;
    return false;
  }
  return true;
}

std::string ClamdEngine::Description() const {
  return "clamd at " + address_.text + " (" + version_ + ")";
}

Verdict ClamdEngine::Scan(int fd) {
  UniqueFd socket;
  std::string detail;
  if (Connect(&socket, &detail) != 0) {
    return Verdict::Lost(kFailedUnreachable, "clamd at " + address_.text + ": " + detail);
  }
  return address_.kind == ClamdAddress::Kind::kUnix ? ScanByDescriptor(socket.get(), fd)
                                                    : ScanByStream(socket.get(), fd);
}

Verdict ClamdEngine::ScanByDescriptor(int socket, int fd) {
  int error = SendAll(socket, std::string_view("zFILDES\0", 8), io_timeout_);
  if (error == 0) error = SendWithDescriptor(socket, std::string_view("\0", 1), fd, io_timeout_);
  if (error == ETIMEDOUT) return Verdict::Lost(kFailedTimeout, "clamd took no request");
  // A peer that has gone may still have said why.
  return AwaitReply(socket);
}

Verdict ClamdEngine::ScanByStream(int socket, int fd) {
  int error = SendAll(socket, std::string_view("zINSTREAM\0", 10), io_timeout_);
  std::string chunk(4 + kChunkSize, '\0');
  off_t offset = 0;
  while (error == 0) {
    // clamd answers early, and closes, when the stream is over its limit.
    if (PeerHasSpoken(socket)) return AwaitReply(socket);
    ssize_t got = ::pread(fd, chunk.data() + 4, kChunkSize, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Verdict::Failed(kFailedUnreadable, SocketMessage("read", errno));
    offset += got;
    uint32_t length = htonl(static_cast<uint32_t>(got));
    std::memcpy(chunk.data(), &length, 4);
    error =
        SendAll(socket, std::string_view(chunk.data(), 4 + static_cast<size_t>(got)), io_timeout_);
    if (got == 0) break;  // that was the zero-length chunk that ends the stream
  }
  if (error == ETIMEDOUT) return Verdict::Lost(kFailedTimeout, "clamd took no more data");
  return AwaitReply(socket);
}

Verdict ClamdEngine::AwaitReply(int socket) {
  std::string reply;
  int error = ReceiveUntilNul(socket, &reply, answer_timeout_);
  if (error == ETIMEDOUT) {
    return Verdict::Lost(kFailedTimeout, "clamd at " + address_.text + " gave no answer in time");
  }
  if (error != 0) {
    return Verdict::Lost(kFailedDropped,
                         "clamd at " + address_.text + " dropped the connection" +
                             (error == ECONNRESET ? "" : ": " + std::string(std::strerror(error))));
  }
  return ParseClamdReply(reply);
}

}  // namespace tarnove::scanner
