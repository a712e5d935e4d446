// What SCAN asks of a virus scanning engine, whichever one it is.
#ifndef TARNOVE_SCANNER_ENGINE_H_
#define TARNOVE_SCANNER_ENGINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnove::scanner {

// The outcome of scanning one file.
struct Verdict {
  enum class Kind {
    kClean,
    kFound,   // `name` is what the engine found
    kFailed,  // this file could not be judged; `name` is a Scan.Failed. name
    kLost,    // the engine itself is gone or stuck; as kFailed, and no
              // further file can be sent to it
  };
  Kind kind = Kind::kClean;
  std::string name;
  std::string detail;  // why, for the screen; "" for kClean and kFound

  static Verdict Clean() { return {}; }
  static Verdict Found(std::string name) { return {Kind::kFound, std::move(name), ""}; }
  static Verdict Failed(std::string name, std::string detail) {
    return {Kind::kFailed, std::move(name), std::move(detail)};
  }
  static Verdict Lost(std::string name, std::string detail) {
    return {Kind::kLost, std::move(name), std::move(detail)};
  }
};

// The names under which a file that was not judged is reported.
inline constexpr char kFailedNoEngine[] = "Scan.Failed.NoEngine";
inline constexpr char kFailedUnreadable[] = "Scan.Failed.Unreadable";
inline constexpr char kFailedEngineError[] = "Scan.Failed.EngineError";
inline constexpr char kFailedStreamLimit[] = "Scan.Failed.StreamLimit";
inline constexpr char kFailedDropped[] = "Scan.Failed.Dropped";
inline constexpr char kFailedTimeout[] = "Scan.Failed.Timeout";
inline constexpr char kFailedUnreachable[] = "Scan.Failed.Unreachable";
inline constexpr char kFailedNotScanned[] = "Scan.Failed.NotScanned";

class ScanEngine {
 public:
  virtual ~ScanEngine() = default;

  // Makes the engine ready (loads signatures, reaches clamd). False with
  // *reason set when there is no engine to be had.
  virtual bool Start(std::string* reason) = 0;

  // One line naming the engine, e.g. "clamd at /run/clamav/clamd.ctl
  // (ClamAV 1.4.6/27400)"; meaningful once Start has succeeded.
  virtual std::string Description() const = 0;

  // How many signatures the engine holds, when it can tell.
  virtual std::optional<uint64_t> SignatureCount() const = 0;

  // Scans the open regular file `fd` (read from its start; the caller keeps
  // it). Only after a successful Start; never after a kLost verdict.
  virtual Verdict Scan(int fd) = 0;
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_ENGINE_H_
