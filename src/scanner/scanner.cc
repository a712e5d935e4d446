// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/scanner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>

#include "scanner/clamd_engine.h"
#include "scanner/helper_engine.h"
#include "scanner/helper_protocol.h"
#include "scanner/probes.h"
#include "scanner/report.h"
#include "scanner/unpack_checks.h"
#include "util/archive_copy.h"
#include "util/ascii.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/not_unpacked.h"
#include "util/program_dir.h"

namespace tarnove {

int RunScan(const std::vector<std::string>& args, CommandIo& io) {
  return scanner::RunScanCommand(args, io, scanner::ProcessScanContext());
}

int RunScanReadiness(const std::vector<std::string>& args, CommandIo& io) {
  return scanner::RunScanReadinessCommand(args, io, scanner::ProcessScanContext());
}

namespace scanner {

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitFailed = 2;

std::unique_ptr<ScanEngine> MakeEngine(const ScanSettings& settings, const ScanContext& context) {
  if (settings.clamd) {
    return std::make_unique<ClamdEngine>(*settings.clamd, settings.io_timeout,
                                         settings.answer_timeout);
  }
  std::vector<std::string> arguments{settings.database_dir};
  for (const auto& [key, value] : settings.limits) {
    arguments.push_back(key + "=" + std::to_string(value));
  }
  if (settings.threads) {
    arguments.push_back(std::string(kHelperThreadsKey) + "=" + std::to_string(*settings.threads));
  }
  return std::make_unique<HelperEngine>(context.helper_program, std::move(arguments),
                                        settings.io_timeout, settings.answer_timeout,
                                        settings.run_engine);
}

// The largest member the engine reads whole: TARNOVE_SCAN_MAX_FILESIZE,
// else ClamAV's own default, or for clamd the MaxFileSize of Debian's
// clamd.conf, the smaller.
uint64_t MaxFileSize(const ScanSettings& settings) {
  for (const auto& [key, value] : settings.limits) {
    if (key == "max-filesize") return value;
  }
  return settings.clamd ? kClamdDefaultMaxFileSize : kClamavDefaultMaxFileSize;
}

// The largest file the engine reads whole and raw: no larger than its
// file-size limit, nor than the bytes it scans of one file.
uint64_t WholeFileLimit(const ScanSettings& settings) {
  uint64_t limit = MaxFileSize(settings);
  for (const auto& [key, value] : settings.limits) {
    if (key == "max-scansize") limit = std::min(limit, value);
  }
  return limit;
}

void WriteLine(std::ostream& out, const std::string& line) { out << line << "\r\n" << std::flush; }
void WriteLine(CommandIo& io, const std::string& line) { WriteLine(io.out, line); }

// The largest piece of an archive's copy, which is a file in memory while
// the engine reads it, and how much it shares with the piece before.
constexpr uint64_t kCopyPieceSize = uint64_t{16} << 20;
constexpr uint64_t kCopyPieceOverlap = uint64_t{1} << 20;

// ClamAV's verdicts when its own unpacking of an archive met a limit.
bool IsUnpackingLimit(const std::string& name) {
  for (const char* limit : {"MaxFileSize", "MaxScanSize", "MaxFiles", "MaxRecursion"}) {
    if (name == std::string("Heuristics.Limits.Exceeded.") + limit) return true;
  }
  return false;
}

// One SCAN over a directory tree: the report lines and the count. Files
// are handed to the engine as the walk finds them, and reported in the
// order of the walk as their verdicts come.
class TreeScan {
 public:
  // The engine has had BeginStart; its FinishStart comes before the first
  // verdict is waited for, and until it has said yes the report is held
  // back, to begin with the banner or to be only the no-engine line.
  TreeScan(ScanEngine& engine, std::string dos_dir, uint64_t max_file_size,
           uint64_t whole_file_limit, CommandIo& io)
      : engine_(engine),
        io_(io),
        dos_dir_(std::move(dos_dir)),
        max_file_size_(max_file_size),
        whole_file_limit_(whole_file_limit) {}

  // Depth first: the files of a directory, in the order of their DOS names,
  // then the archives' own copies (so that a finding in a member, which
  // names the member, comes before the same finding in the whole), then
  // its subdirectories in the same order. Returns once every file found has
  // been reported.
  void Run(const std::string& host_dir, const std::string& dos_dir) {
    std::vector<std::pair<std::string, std::string>> pending{{host_dir, dos_dir}};
    while (!pending.empty()) {
      auto [host, dos] = std::move(pending.back());
      pending.pop_back();
      int error = 0;
      std::optional<std::vector<DosEntry>> entries = ReadDosView(host, &error);
      if (!entries) {
        Queue(dos, Verdict::Failed(kFailedUnreadable, std::strerror(error)));
        continue;
      }
      std::sort(entries->begin(), entries->end(),
                [](const DosEntry& a, const DosEntry& b) { return a.dos_name < b.dos_name; });
      std::vector<std::pair<std::string, std::string>> subdirectories;
      std::vector<std::pair<std::string, std::string>> copies;  // host path, archive
      for (const DosEntry& entry : *entries) {
        std::string host_path = host.empty() || host.back() == '/' ? host + entry.host_name
                                                                   : host + "/" + entry.host_name;
        // Whatever has the record's name is read as one: a link or a
        // directory there reads as a record that cannot be read.
        if (entry.host_name == kNotUnpackedFile) {
          std::vector<UnpackFinding> found =
              ReadUnpackRecord(host_path, JoinDosPath(dos, entry.dos_name));
          not_unpacked_.insert(not_unpacked_.end(), found.begin(), found.end());
          continue;
        }
        if (entry.is_link) continue;
        if (entry.is_directory) {
          subdirectories.emplace_back(host_path, JoinDosPath(dos, entry.dos_name) + "\\");
        } else if (!entry.is_regular) {
          continue;
        } else if (std::optional<std::string> archive = ArchiveOfCopy(entry.host_name)) {
          copies.emplace_back(host_path, *archive);
        } else {
          ScanFile(host_path, JoinDosPath(dos, entry.dos_name));
        }
      }
      for (const auto& [host_path, archive] : copies) ScanArchiveCopy(host_path, archive);
      pending.insert(pending.end(), std::make_move_iterator(subdirectories.rbegin()),
                     std::make_move_iterator(subdirectories.rend()));
    }
    while (!reports_.empty()) ReportOldest();
    if (!EnsureStarted()) return;
    // After the engine's findings, so that a virus it named comes first.
    for (const UnpackFinding& finding : not_unpacked_) {
      Report(finding.name, finding.dos_path, finding.detail);
    }
  }

  bool had_record() const { return !not_unpacked_.empty(); }

  // Why the engine said it is none, once it has.
  const std::optional<std::string>& no_engine() const { return no_engine_; }

  // A line of the report that no engine gave; it fails the scan.
  void Report(const std::string& name, const std::string& dos_path, const std::string& detail) {
    ++found_;
    failed_ = true;
    WriteLine(Out(), FoundLine(name, dos_path));
    if (!detail.empty()) Err() << "SCAN: " << dos_path << ": " << detail << "\n";
  }

  unsigned long long scanned() const { return scanned_; }
  unsigned long long found() const { return found_; }
  bool failed() const { return failed_; }

 private:
  // A line of the report still to be written: a file with the engine, or
  // a verdict known at once, which waits for those before it.
  struct PendingReport {
    std::string dos_path;
    std::optional<Verdict> verdict;  // nullopt: the engine's next one
    // Set for a piece of an archive's copy (see ScanArchiveCopy): its
    // number, so that one finding is reported for the whole copy.
    std::optional<unsigned> copy;
  };

  // Opens a file of the tree for the engine: invalid when it is to be left
  // alone (it has become a link, or no longer a file), or when it cannot be
  // read (then its verdict is queued).
  UniqueFd OpenForScan(const std::string& host_path, const std::string& dos_path,
                       struct stat* status) {
    // O_NONBLOCK: a FIFO put in place of the file must not stop the scan.
    UniqueFd file = OpenFile(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!file.valid() && errno == ELOOP) return file;  // it has become a link: not followed
    if (!file.valid() || ::fstat(file.get(), status) < 0) {
      QueueFile(dos_path, Verdict::Failed(kFailedUnreadable, std::strerror(errno)));
      return UniqueFd();
    }
    if (!S_ISREG(status->st_mode)) return UniqueFd();  // no longer a file
    return file;
  }

  std::ostream& Out() { return started_ ? io_.out : held_out_; }
  std::ostream& Err() { return started_ ? io_.err : held_err_; }

  // The engine's FinishStart, once: on yes the banner and what was held
  // back are written; on no the engine is lost, and so is what was held.
  bool EnsureStarted() {
    if (started_ || no_engine_) return started_;
    std::string reason;
    if (!engine_.FinishStart(&reason)) {
      no_engine_ = reason;
      engine_lost_ = true;
      return false;
    }
    started_ = true;
    WriteLine(io_, BannerLine(engine_.Description()));
    WriteLine(io_, ScanningLine(dos_dir_));
    io_.out << held_out_.str() << std::flush;
    io_.err << held_err_.str();
    return true;
  }

  // Waits until the engine takes a file; false when it is gone.
  bool EngineReady() {
    while (!engine_lost_ && !engine_.Ready()) ReportOldest();
    return !engine_lost_;
  }

  // The archive PKUNZIP -o unpacked, left whole in the tree
  // (util/archive_copy.h): its members lie beside it, unpacked, so only its
  // own bytes are the engine's to judge, raw. Of a ZIP those are the bytes
  // no member's data fills (ZipResidue): the stub, the headers with their
  // names and extra fields, the directory, the comment. Handed the whole
  // archive, the engine would unpack every member again, which doubled
  // what clamd did for each upload. An archive of another kind goes whole.
  // ClamAV matches the raw bytes before it unpacks an archive itself, so a
  // verdict of its own limits met while unpacking (too many members, too
  // much unpacked) speaks of what PKUNZIP has unpacked for the scan
  // already: it is no finding here. A copy larger than the engine reads
  // whole goes to it in pieces that it does, each overlapping the one
  // before, so no signature of a reasonable length falls between two.
  // Findings are reported in the archive's name. (A whole-file signature
  // of a copy that large could not have matched: the engine reads no file
  // over its limit.)
  void ScanArchiveCopy(const std::string& host_path, const std::string& archive) {
    const unsigned copy = ++copies_;
    if (engine_lost_) {
      QueueFile(archive, Verdict::Failed(kFailedNotScanned, ""));
      return;
    }
    struct stat status;
    UniqueFd file = OpenForScan(host_path, archive, &status);
    if (!file.valid()) return;
    ++scanned_;
    uint64_t size = static_cast<uint64_t>(status.st_size);
    uint64_t residue_size = 0;
    if (UniqueFd residue = ZipResidue(file.get(), size, &residue_size); residue.valid()) {
      file = std::move(residue);
      size = residue_size;
    }
    if (size <= whole_file_limit_) {
      if (!EngineReady()) {
        Queue(archive, Verdict::Failed(kFailedNotScanned, ""));
        return;
      }
      engine_.Submit(file.get());
      reports_.push_back({archive, std::nullopt, copy});
      return;
    }
    const uint64_t piece_size = std::min(whole_file_limit_, kCopyPieceSize);
    const uint64_t overlap = std::min<uint64_t>(piece_size / 4, kCopyPieceOverlap);
    for (uint64_t offset = 0; offset < size; offset += piece_size - overlap) {
      // One piece at a time, to hold one in memory.
      while (!reports_.empty()) ReportOldest();
      if (engine_lost_) {
        Queue(archive, Verdict::Failed(kFailedNotScanned, ""));
        return;
      }
      const uint64_t length = std::min<uint64_t>(piece_size, size - offset);
      UniqueFd piece(::memfd_create("tarnove-scan-piece", MFD_CLOEXEC));
      if (!piece.valid() || !CopyBytes(file.get(), offset, piece.get(), length)) {
        Queue(archive, Verdict::Failed(kFailedUnreadable, std::strerror(errno ? errno : EIO)));
        return;
      }
      engine_.Submit(piece.get());
      reports_.push_back({archive, std::nullopt, copy});
      if (offset + length == size) break;
    }
  }

  void ScanFile(const std::string& host_path, const std::string& dos_path) {
    if (engine_lost_) {
      QueueFile(dos_path, Verdict::Failed(kFailedNotScanned, ""));
      return;
    }
    struct stat status;
    UniqueFd file = OpenForScan(host_path, dos_path, &status);
    if (!file.valid()) return;
    if (std::optional<std::string> member =
            OversizedMember(file.get(), static_cast<uint64_t>(status.st_size), max_file_size_)) {
      QueueFile(dos_path,
                Verdict::Failed(std::string(kFailedTooLarge) + " (" + *member + ")",
                                *member + " is larger than the engine reads of a member"));
      return;
    }
    if (!EngineReady()) {
      QueueFile(dos_path, Verdict::Failed(kFailedNotScanned, ""));
      return;
    }
    ++scanned_;
    engine_.Submit(file.get());
    reports_.push_back({dos_path, std::nullopt, std::nullopt});
  }

  // A verdict known at once, for a file or a directory; written as soon as
  // nothing before it is still with the engine.
  void Queue(const std::string& dos_path, Verdict verdict) {
    reports_.push_back({dos_path, std::move(verdict), std::nullopt});
    while (reports_.front().verdict) {
      ReportOldest();
      if (reports_.empty()) return;
    }
  }

  void QueueFile(const std::string& dos_path, Verdict verdict) {
    ++scanned_;
    Queue(dos_path, std::move(verdict));
  }

  void ReportOldest() {
    PendingReport report = std::move(reports_.front());
    reports_.pop_front();
    if (!report.verdict) EnsureStarted();
    Verdict verdict = report.verdict ? std::move(*report.verdict) : engine_.Next();
    if (report.copy) {
      if (verdict.kind == Verdict::Kind::kFound && IsUnpackingLimit(verdict.name)) return;
      // One finding for the whole copy, however many of its pieces have one.
      if (verdict.kind != Verdict::Kind::kClean && !copies_reported_.insert(*report.copy).second) {
        if (verdict.kind == Verdict::Kind::kLost) engine_lost_ = true;
        return;
      }
    }
    switch (verdict.kind) {
      case Verdict::Kind::kClean:
        return;
      case Verdict::Kind::kFound:
        ++found_;
        WriteLine(Out(), FoundLine(verdict.name, report.dos_path));
        return;
      case Verdict::Kind::kLost:
        engine_lost_ = true;
        [[fallthrough]];
      case Verdict::Kind::kFailed:
        // A file or directory that was not judged.
        Report(verdict.name, report.dos_path, verdict.detail);
        return;
    }
  }

  ScanEngine& engine_;
  CommandIo& io_;
  std::string dos_dir_;
  bool started_ = false;
  std::optional<std::string> no_engine_;
  std::ostringstream held_out_;
  std::ostringstream held_err_;
  uint64_t max_file_size_;
  uint64_t whole_file_limit_;
  std::deque<PendingReport> reports_;
  std::vector<UnpackFinding> not_unpacked_;  // from PKUNZIP's records
  unsigned copies_ = 0;                      // archive copies met
  std::set<unsigned> copies_reported_;       // those with a line in the report
  unsigned long long scanned_ = 0;
  unsigned long long found_ = 0;
  bool failed_ = false;
  bool engine_lost_ = false;
};

int NoEngine(const std::string& reason, const std::string& dos_dir, CommandIo& io) {
  WriteLine(io, NoEngineLine(OneLine(reason), dos_dir));
  io.err << "SCAN: no virus scanner: " << reason << "\n";
  return kExitFailed;
}

int ScanDirectory(const std::string& dos_dir, const ScanContext& context, CommandIo& io) {
  std::string error;
  std::optional<ScanSettings> settings = ReadScanSettings(*context.environment, &error);
  if (!settings) return NoEngine(error, dos_dir, io);
  std::unique_ptr<ScanEngine> engine = MakeEngine(*settings, context);
  if (!engine->BeginStart(&error)) return NoEngine(error, dos_dir, io);

  TreeScan scan(*engine, dos_dir, MaxFileSize(*settings), WholeFileLimit(*settings), io);
  scan.Run(ToHostPath(dos_dir, context.drives, io.listings), dos_dir);
  if (scan.no_engine()) return NoEngine(*scan.no_engine(), dos_dir, io);
  // Nothing there to judge is no verdict: the unpacking before may have
  // had no room to write even its record.
  if (scan.scanned() == 0 && scan.found() == 0) {
    scan.Report(kFailedNothingScanned, dos_dir, "no file to scan");
  }
  WriteLine(io, SummaryLine(scan.scanned(), scan.found()));
  if (scan.failed()) return kExitFailed;
  return scan.found() > 0 ? kExitFound : kExitClean;
}

// A file made in memory, for the engine to read from its start.
UniqueFd MemoryFile(const std::string& content) {
  UniqueFd file(::memfd_create("tarnove-scan-check", MFD_CLOEXEC));
  if (!file.valid()) return file;
  if (!WriteAll(file.get(), content)) return UniqueFd();
  return file;
}

struct Probe {
  const char* what;
  std::string (*content)();
  const char* clamd_setting;  // what makes clamd find it
};

// The test string shows that the signatures match; the other probes that
// what cannot be scanned whole is reported, which clamd does only when its
// clamd.conf says so.
const Probe kProbes[] = {
    {"EICAR test string", EicarTestString, nullptr},
    {"Encrypted archive", EncryptedZipProbe, "AlertEncryptedArchive yes"},
    {"Archive nested too deep", NestedZipProbe, "AlertExceedsMax yes"},
};

// With `all_probes` false, only the first probe: the test string, which
// tells whether the engine is ready.
int Check(const ScanContext& context, CommandIo& io, bool all_probes) {
  std::string error;
  std::optional<ScanSettings> settings = ReadScanSettings(*context.environment, &error);
  if (!settings) {
    io.out << "Engine: none (" << error << ")\r\n";
    return kExitFailed;
  }
  std::unique_ptr<ScanEngine> engine = MakeEngine(*settings, context);
  if (!engine->BeginStart(&error)) {
    io.out << "Engine: none (" << error << ")\r\n";
    return kExitFailed;
  }
  const std::span<const Probe> probes =
      all_probes ? std::span<const Probe>(kProbes) : std::span<const Probe>(kProbes).first(1);
  // The test string goes with the question of what the engine is, and the
  // other probes are made while the engine scans it; each is sent only
  // once the one before is answered, as a lone file.
  struct ProbeFile {
    UniqueFd file;
    int error = 0;  // why it could not be made
  };
  std::vector<ProbeFile> files(probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    files[i].file = MemoryFile(probes[i].content());
    if (!files[i].file.valid()) files[i].error = errno;
    if (i == 0 && files[0].file.valid()) engine->Submit(files[0].file.get());
  }
  if (!engine->FinishStart(&error)) {
    io.out << "Engine: none (" << error << ")\r\n";
    return kExitFailed;
  }
  io.out << "Engine: " << engine->Description() << "\r\n";
  if (std::optional<uint64_t> count = engine->SignatureCount()) {
    io.out << "Signatures: " << *count << "\r\n";
  } else {
    io.out << "Signatures: not reported by clamd\r\n";
  }
  const std::string date = engine->SignatureDate();
  io.out << "Signature date: " << (date.empty() ? "not reported" : date) << "\r\n";
  if (settings->clamd) {
    io.out << "Limits: those of clamd.conf\r\n";
    for (const std::string& name : settings->limit_entries_set) {
      if (name == "TARNOVE_SCAN_MAX_FILESIZE") continue;  // what clamd.conf says; see below
      io.out << "Warning: " << name << " has no effect on clamd\r\n";
    }
  } else if (settings->limits.empty()) {
    io.out << "Limits: ClamAV's own\r\n";
  } else {
    io.out << "Limits:";
    for (const auto& [key, value] : settings->limits) io.out << " " << key << "=" << value;
    io.out << " (others ClamAV's own)\r\n";
  }

  // Archives with a larger member fail as too large to scan.
  io.out << "Largest archive member read whole: " << MaxFileSize(*settings) << " bytes";
  if (settings->clamd) io.out << " (clamd's MaxFileSize, set as TARNOVE_SCAN_MAX_FILESIZE)";
  io.out << "\r\n";

  int status = kExitClean;
  for (size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    if (!files[i].file.valid()) {
      io.out << probe.what << ": cannot be written (" << std::strerror(files[i].error) << ")\r\n";
      return kExitFailed;
    }
    Verdict verdict = i == 0 ? engine->Next() : engine->Scan(files[i].file.get());
    if (verdict.kind == Verdict::Kind::kFound) {
      io.out << probe.what << ": found as " << OneLine(verdict.name) << "\r\n";
      continue;
    }
    io.out << probe.what << ": NOT found";
    if (verdict.kind != Verdict::Kind::kClean) {
      io.out << " (" << verdict.name << ": " << OneLine(verdict.detail) << ")";
    } else if (settings->clamd && probe.clamd_setting != nullptr) {
      io.out << " - set " << probe.clamd_setting << " in clamd.conf";
    }
    io.out << "\r\n";
    status = kExitFound;
    if (verdict.kind == Verdict::Kind::kLost) break;
  }
  return status;
}

bool IsCheckOption(const std::string& word) {
  if (word.size() != 7 || !word.starts_with("--")) return false;
  return AsciiLowerCase(word) == "--check";
}

}  // namespace

ScanContext ProcessScanContext() {
  ScanContext context;
  context.environment = std::make_shared<HostEnvironment>();
  context.drives = DriveLookupFrom(*context.environment);
  // None when the directory cannot be told: falling back on a relative name
  // would run whatever tarnove-clamav lies in the current directory, an
  // upload's.
  if (std::optional<std::string> helper = CompanionPath(kHelperProgramName)) {
    context.helper_program = *helper;
  }
  return context;
}

int RunScanCommand(const std::vector<std::string>& args, CommandIo& io,
                   const ScanContext& context) {
  if (args.size() != 1) {
    io.err << "SCAN: usage: SCAN DIRECTORY  (or SCAN --check)\n";
    return kExitFailed;
  }
  if (IsCheckOption(args[0])) return Check(context, io, true);
  return ScanDirectory(args[0], context, io);
}

int RunScanReadinessCommand(const std::vector<std::string>& args, CommandIo& io,
                            const ScanContext& context) {
  if (!args.empty()) {
    io.err << "SCAN: the readiness check takes no arguments\n";
    return kExitFailed;
  }
  return Check(context, io, false);
}

}  // namespace scanner

}  // namespace tarnove
