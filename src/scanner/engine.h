// SPDX-License-Identifier: GPL-2.0-or-later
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

  // Start in two halves, for an engine that can be sent files before it
  // has said it is one: BeginStart asks, FinishStart waits for the answer
  // and is what Start's result would have been. Files may be submitted in
  // between; Next only after FinishStart, and after a false one every
  // pending file comes out of Next lost at once. By default all of Start
  // is in BeginStart.
  virtual bool BeginStart(std::string* reason) { return Start(reason); }
  virtual bool FinishStart(std::string* /*reason*/) { return true; }

  // One line naming the engine, e.g. "clamd at /run/clamav/clamd.ctl
  // (ClamAV 1.4.6/27400)"; meaningful once Start has succeeded.
  virtual std::string Description() const = 0;

  // How many signatures the engine holds, when it can tell.
  virtual std::optional<uint64_t> SignatureCount() const = 0;

  // The date of its newest signatures, YYYY-MM-DD; "" when it cannot tell.
  virtual std::string SignatureDate() const = 0;

  // Files go in with Submit and their verdicts come out of Next in the same
  // order; an engine may take several files before the first verdict is
  // due. All only after a successful Start. After a kLost verdict no file
  // should be submitted any more; the files still pending come out of Next
  // with their own verdict when it came before the engine was lost, and as
  // kLost Scan.Failed.NotScanned otherwise.

  // True when Submit may be called; false when the engine holds all the
  // files it takes at once and Next must be called first.
  virtual bool Ready() const = 0;

  // Hands over the open regular file `fd`, read from its start. The caller
  // keeps `fd` and may close it as soon as Submit returns.
  virtual void Submit(int fd) = 0;

  // The verdict of the oldest file submitted and not yet returned, waiting
  // for it when it has not come yet. Only while such a file exists.
  virtual Verdict Next() = 0;

  // One file on its own: Submit, then Next. Only when nothing is pending.
  Verdict Scan(int fd) {
    Submit(fd);
    return Next();
  }
};

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_ENGINE_H_
