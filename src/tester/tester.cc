// SPDX-License-Identifier: GPL-2.0-or-later
#include "tester/tester.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/quarantine.h"
#include "checks/quarantine_record.h"
#include "checks/virus_scan.h"
#include "command/run_handler.h"
#include "discovery/discovery.h"
#include "dospath/dos_path.h"
#include "external/run_command.h"
#include "platform/environment.h"
#include "platform/file_system_host.h"
#include "platform/platform.h"
#include "platform/process_control.h"
#include "platform/program_runner.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "run/config.h"
#include "run/run_driver.h"
#include "run/scanner_probe.h"
#include "run_engine/run_engine.h"
#include "scanner/scanner.h"
#include "state/door_files.h"
#include "state/run_state.h"
#include "tester/forked_commands.h"
#include "tester/tester_options.h"
#include "tester/upload_files.h"
#include "text/line_reader.h"
#include "text/text.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/host_path.h"
#include "util/program_dir.h"
#include "util/version.h"

namespace tarnove {
namespace {

// The scanner's own failures, as the first finding of a scan report:
// the file could not be tested, whatever it holds. Findings of the file
// itself (too large, not unpacked, a heuristic) fail it.
constexpr const char* kEngineFailures[] = {
    "Scan.Failed.NoEngine", "Scan.Failed.EngineError", "Scan.Failed.Dropped",
    "Scan.Failed.Timeout",  "Scan.Failed.Unreachable", "Scan.Failed.NotScanned",
};

// A command of the checks stopped at its time bound, ended by a signal
// (the out-of-memory killer), or not doing its work (a copy that did not
// arrive): its output, not the file, failed.
constexpr const char* kCommandsStopped[] = {
    "command timed out: ", "command ended by a signal: ", kCommandFailed};

// True when what failed the file says nothing of the file: the scanner
// failed on it, or a command of its checks was stopped.
bool CouldNotJudge(const std::string& failure_reason) {
  const size_t colon = failure_reason.find(": ");
  if (colon == std::string::npos) return false;
  const std::string what = failure_reason.substr(colon + 2);
  for (const char* stopped : kCommandsStopped) {
    if (what.compare(0, std::strlen(stopped), stopped) == 0) return true;
  }
  const std::string prefix = std::string(kVirusCheck) + ": ";
  if (failure_reason.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string finding = failure_reason.substr(prefix.size());
  for (const char* name : kEngineFailures) {
    const std::string_view text = name;
    if (finding.compare(0, text.size(), text) == 0 &&
        (finding.size() == text.size() || finding[text.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

// The private directory, removed however the process ends.
std::string g_private_dir;

void WriteOut(std::string_view text) { (void)WriteAll(STDOUT_FILENO, text); }

// A real error: standard error only.
void WriteError(std::string_view text) { (void)WriteAll(STDERR_FILENO, text); }

// A file's last line goes to standard error as well, for the boards that
// log a tester's standard error and drop its standard output (Synchronet).
void WriteVerdict(const std::string& line) {
  WriteOut(line + "\n");
  WriteError(line + "\n");
}

// Plain lines on standard output: one per check. Blank lines, the
// integrity test's line per member and the door's "Hit any key" are left
// out: a board's log wants the verdicts.
class CheckLineScreen : public Screen {
 public:
  void Clear() override {}
  void SetColours(int, int) override {}
  void Write(std::string_view text) override {
    // The integrity test writes its member lines whole, even in the middle
    // of the heading's line.
    if (Left(text, 8) == "TESTING:") {
      skipping_ = true;
      return;
    }
    line_ += text;
  }
  void EndLine() override {
    if (skipping_) {
      skipping_ = false;
      return;
    }
    const std::string trimmed = Trim(line_);
    if (!trimmed.empty() && trimmed != "Hit any key to return to system") {
      WriteOut(EscapeControlBytes(line_) + "\n");
    }
    line_.clear();
  }
  bool IsTranscript() const override { return true; }
  // Ends a line left open.
  void Flush() {
    skipping_ = false;
    if (!line_.empty()) EndLine();
  }

 private:
  std::string line_;
  bool skipping_ = false;
};

// The door's code ends the process on a failing file operation (Fatal):
// for the tester that file, and those after it, could not be tested.
class TesterProcessControl : public ProcessControl {
 public:
  explicit TesterProcessControl(CheckLineScreen& screen) : screen_(screen) {}
  [[noreturn]] void Exit(int) override {
    screen_.Flush();
    if (!current_file.empty()) {
      WriteVerdict(EscapeControlBytes(current_file) +
                   " could not be tested: the test ended on an error");
    }
    RemoveTree(g_private_dir);
    // exit(), not _exit(): the run's scan engine stops with the statics.
    std::exit(kCouldNotTest);
  }
  std::string current_file;

 private:
  CheckLineScreen& screen_;
};

std::string Absolute(const std::string& path, const std::string& cwd) {
  return !path.empty() && path.front() == '/' ? path : cwd + "/" + path;
}

std::string CurrentDirectory() {
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return ".";
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd;
}

// The DOS name the copy has in its own directory (the only entry there).
std::optional<std::string> DosNameIn(const std::string& area, int* error) {
  std::optional<std::vector<DosEntry>> view = ReadDosView(area, error);
  if (!view || view->size() != 1) return std::nullopt;
  return view->front().dos_name;
}

struct Outcome {
  int status;
  std::string verdict;
};

// The settings: TARNOVE.CFG read and checked as the door checks it at
// start. "" when they are usable, else what is wrong.
std::string ReadSettings(RunState& s, const TesterOptions& options, const std::string& cwd) {
  RunSettings& settings = s.settings;
  if (!options.config.empty()) {
    settings.ConfigPath = Absolute(options.config, cwd);
    settings.ConfigDir = settings.ConfigPath.substr(0, settings.ConfigPath.rfind('/') + 1);
    UniqueFd config = OpenFile(settings.ConfigPath, O_RDONLY);
    struct stat st;
    if (!config.valid() || ::fstat(config.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return settings.ConfigPath + " cannot be read (" +
             std::strerror(config.valid() ? EISDIR : errno) + ")";
    }
  } else {
    settings.ConfigPath = settings.WorkDir + ".CFG";
    std::string passed_over;
    if (!SearchConfigFile(s, &passed_over)) {
      return passed_over.empty() ? settings.ConfigPath + " Not Found" : passed_over;
    }
  }
  settings.NoMove = options.no_move || options.verdict_only;
  settings.verdict_only = options.verdict_only;
  ReadConfigFile(s);
  if (s.startup_problem.empty()) CheckConfigSettings(s);
  if (!s.startup_problem.empty()) return s.startup_problem;
  settings.AdList.assign(static_cast<size_t>(std::max(settings.AdCount, 0)) + 1, "");
  ReadAdList(s);
  return "";
}

// The scanner checked as SCAN --check's first part checks it (the engine
// answers and finds the test string: its signatures are loaded), in a
// process forked as for a command, started first of all and read once the
// first file is to be tested; its report is kept in memory. The probes of
// what the engine fails closed on are tarnove --check's business: their
// warnings are no part of a verdict, and the nested one alone costs clamd
// more than an archive's scan. With an interpreter of the sysop's own,
// SCAN --check is run through it, as the door runs it.
class ScannerCheck {
 public:
  void Start(ForkedCommands& commands, ListingCache& listings) {
    report_ = UniqueFd(::memfd_create("tarnove-test-scanner", MFD_CLOEXEC));
    UniqueFd null = OpenFile("/dev/null", O_WRONLY);
    // Its failures are in its report; the engine it starts for the run
    // keeps the standard error it was given: its loading message stays
    // out of a board's log.
    started_ = report_.valid() && null.valid() &&
               commands.Start([&] { return RunHandler(RunScanReadiness, {}, &listings); },
                              report_.get(), null.get(), &job_) == 0;
  }

  ScannerProbe Finish(RunState& s, ForkedCommands& commands) {
    if (!started_) return ProbeScanner(s);
    started_ = false;
    int status = 0;
    const int error = commands.Finish(job_, &status);
    if (error != 0 && error != ETIMEDOUT && error != kCommandKilled) return ProbeScanner(s);
    // Read by the rule of the report file the door reads.
    struct Report : ByteSource {
      int fd;
      ssize_t Read(char* buffer, size_t size) override { return ReadSome(fd, buffer, size); }
    } source;
    source.fd = report_.get();
    std::vector<std::string> lines;
    if (::lseek(report_.get(), 0, SEEK_SET) == 0) {
      LineReader reader(source);
      while (reader.HasLine()) lines.push_back(reader.ReadLine());
    }
    return ReadScannerCheck(lines, error == 0);
  }

  // Nothing is to be tested: it is not waited for.
  void Abandon(ForkedCommands& commands) {
    if (started_) commands.Kill(job_);
    started_ = false;
  }

 private:
  UniqueFd report_;
  ForkedCommands::Job job_;
  bool started_ = false;
};

// The directories that testers and runs which are gone left, removed in a
// process forked for it, waited for when the tester ends.
class Housekeeping {
 public:
  explicit Housekeeping(ForkedCommands& commands) : commands_(commands) {
    UniqueFd null = OpenFile("/dev/null", O_WRONLY);
    started_ = null.valid() && commands.Start(
                                   [] {
                                     RemoveAbandonedTesterDirectories();
                                     scanner::RemoveAbandonedRuns();
                                     return 0;
                                   },
                                   null.get(), null.get(), &job_) == 0;
    if (!started_) {
      RemoveAbandonedTesterDirectories();
      scanner::RemoveAbandonedRuns();
    }
  }
  ~Housekeeping() {
    int status;
    if (started_) (void)commands_.Finish(job_, &status);
  }

 private:
  ForkedCommands& commands_;
  ForkedCommands::Job job_;
  bool started_ = false;
};

// With no working scanner nothing is tested: the copy fails as unscanned
// and, unless NoMove, goes to the quarantine, so that a board which
// deletes or accepts what its tester leaves (Synchronet, WWIV) neither
// loses nor passes it.
void QuarantineUntested(RunState& s, const std::string& dos_name, const std::string& upload,
                        const std::string& no_scanner) {
  BeginArchive(s, dos_name, upload);
  ShowLine(s, "Virus Scan -------=> ", LineColour::White, 0);
  ShowLine(s, "Not Tested: No Virus Scanner", LineColour::Red, 1);
  const std::string finding = "Found Scan.Failed.NoEngine (" + no_scanner + ") in " + dos_name;
  s.archive.failure_reason = std::string(kVirusCheck) + ": " + Trim(finding.substr(5));
  LogLine(s, dos_name + " Not Tested: No Virus Scanner!");
  QuarantineArchive(s, kVirusCheck, {finding});
  s.archive.ArchiveFailed = true;
}

// The door's checks on the copy `dos_name` in the current directory of
// the upload at `upload` (which a quarantine record names); when
// `no_scanner` says why there is no scanner, QuarantineUntested instead.
// The scanner's check is asked for only once the copy has been told, which
// changes nothing, so that the check's clamd session runs meanwhile.
//
// The copy is told by its content, as the door tells its uploads when it
// checks every file: a kind that cannot be told is checked as an archive,
// whose test then fails it, rather than scanned as a plain file that might
// be an archive the scanner cannot see into.
void CheckCopy(RunState& s, const std::string& dos_name, const std::string& upload,
               const std::function<const std::string&()>& no_scanner) {
  std::optional<std::vector<IdentifiedFile>> identified = IdentifyFiles(s, dos_name);
  if (!no_scanner().empty()) {
    s.out_of_room = false;  // nothing is tested, so no work space was met
    QuarantineUntested(s, dos_name, upload, no_scanner());
    return;
  }
  MakeWorkDirectory(s);
  const std::string kind = identified && identified->size() == 1 ? identified->front().kind
                                                                 : std::string(kUnreadableKind);
  s.upload_routes.clear();
  std::optional<UploadRoute> route = RouteFor(dos_name, kind, UploadsMode::kAll);
  if (route && *route != UploadRoute::kZip) s.upload_routes[dos_name] = *route;
  CheckArchive(s, dos_name, upload);
  if (s.scanner_lost) {
    // The engine went away since the check at start: the copy goes as
    // unscanned, as it would have with no scanner at start.
    s.scanner_lost = false;
    const std::string finding =
        "Found " + s.archive.failure_reason.substr(std::string(kVirusCheck).size() + 2);
    QuarantineArchive(s, kVirusCheck, {finding});
  }
  RemoveWorkDirectory(s);
}

// After the checks: the upload takes what happened to its copy.
Outcome Settle(RunState& s, const std::string& upload, const FileIdentity& before,
               const std::string& copy) {
  int error = 0;
  const bool copy_left = IdentityOf(copy, &error).has_value();
  std::optional<FileIdentity> now = IdentityOf(upload, &error);
  const bool unchanged = now && *now == before;
  if (s.archive.failure_reason.empty()) {
    if (s.settings.verdict_only || !copy_left) return {kAllPassed, "passed"};
    std::optional<FileIdentity> copied = IdentityOf(copy, &error);
    const bool same_file =
        copied && copied->device == before.device && copied->inode == before.inode;
    if (same_file || SameContent(copy, upload)) return {kAllPassed, "passed"};
    // Advertisements removed or the comment replaced: the upload takes the
    // changed copy, unless it is no longer the file that was tested.
    if (!unchanged) {
      return {kCouldNotTest, "could not be tested: it changed while it was tested"};
    }
    error = WriteBack(copy, upload, before.mode);
    if (error != 0) {
      return {kCouldNotTest, std::string("could not be tested: the changed archive cannot "
                                         "replace it (") +
                                 std::strerror(error) + ")"};
    }
    return {kAllPassed, "passed"};
  }
  if (s.archive.upload_changed) {
    return {kCouldNotTest, "could not be tested: it changed while it was tested"};
  }
  // A work space without room fails the file closed, as a scanner that
  // cannot be had does: it could not be tested.
  const bool not_tested = CouldNotJudge(s.archive.failure_reason) || s.out_of_room;
  Outcome outcome{not_tested ? kCouldNotTest : kFailedACheck,
                  (not_tested ? "could not be tested: " : "failed: ") + s.archive.failure_reason};
  if (s.out_of_room && !s.archive.report_not_written) outcome.verdict += " (no space left to work)";
  if (s.settings.NoMove) return outcome;
  if (copy_left) {
    outcome.verdict += " (could not be quarantined, left in place)";
  } else if (!unchanged) {
    outcome.verdict += " (quarantined; the upload changed meanwhile and was left in place)";
  } else if (::unlink(upload.c_str()) != 0) {
    outcome.verdict +=
        std::string(" (quarantined, but cannot be deleted: ") + std::strerror(errno) + ")";
  } else {
    outcome.verdict += " (moved to quarantine)";
  }
  return outcome;
}

int TestOneFile(RunState& s, CheckLineScreen& screen, TesterProcessControl& process,
                const std::string& given, const std::string& upload,
                const std::function<const std::string&()>& no_scanner) {
  auto report = [&](int status, const std::string& verdict) {
    screen.Flush();
    // One line per file, whatever bytes its name or a report brought: a
    // board reads the verdict from it.
    WriteVerdict(EscapeControlBytes(given + " " + verdict));
    return status;
  };
  int error = 0;
  std::optional<FileIdentity> before = IdentityOf(upload, &error);
  if (!before)
    return report(kCouldNotTest, std::string("could not be tested: ") + std::strerror(error));
  if (!before->regular) return report(kCouldNotTest, "could not be tested: not a regular file");
  if (!OpenFile(upload, O_RDONLY | O_NOFOLLOW).valid()) {
    return report(kCouldNotTest, std::string("could not be tested: ") + std::strerror(errno));
  }

  // The copy lies alone in a directory of its own, beside the temporary
  // files; the work directory is made there too.
  const std::string area = g_private_dir + "/U";
  RemoveTree(area);
  std::string name = BaseName(upload);
  if (::mkdir(area.c_str(), 0700) != 0 || (error = PlaceCopy(upload, area + "/" + name)) != 0) {
    if (error == 0) error = errno;
    return report(kCouldNotTest, std::string("could not be tested: no copy can be made (") +
                                     std::strerror(error) + ")");
  }
  // The copy must be of the file whose identity was taken: a link to it,
  // or its bytes, read while it stood there unchanged.
  std::optional<FileIdentity> still = IdentityOf(upload, &error);
  if (!still || !(*still == *before)) {
    RemoveTree(area);
    return report(kCouldNotTest, "could not be tested: it changed while it was tested");
  }
  std::optional<std::string> dos_name = DosNameIn(area, &error);
  if (dos_name && *dos_name == s.settings.WorkDir) {
    // A file named like the work directory would stand in its way.
    const std::string other = "_" + name;
    if (::rename((area + "/" + name).c_str(), (area + "/" + other).c_str()) == 0) name = other;
    dos_name = DosNameIn(area, &error);
  }
  if (!dos_name || ::chdir(area.c_str()) != 0) {
    RemoveTree(area);
    return report(kCouldNotTest, "could not be tested: its copy cannot be reached");
  }

  process.current_file = given;
  s.out_of_room = false;                        // each file meets its work space afresh
  CheckCopy(s, *dos_name, upload, no_scanner);  // a record names the upload, not its copy
  process.current_file.clear();
  screen.Flush();
  (void)!::chdir(g_private_dir.c_str());
  Outcome outcome = Settle(s, upload, *before, area + "/" + name);
  RemoveTree(area);
  return report(outcome.status, outcome.verdict);
}

}  // namespace

int RunTester(const std::vector<std::string>& args) {
  std::string error;
  std::optional<TesterOptions> options = ParseTesterOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kCouldNotTest;
  }
  if (options->help) {
    WriteOut(std::string(kTesterUsage) + "See tarnove-test(1) and boards.md in " +
             InstalledGuidesDirectory().value_or("docs/ of the source tree") + ".\n");
    return 0;
  }
  if (options->version) {
    WriteOut(std::string("tarnove-test ") + kVersion + "\n");
    return 0;
  }
  // A board that ends the session must not stop a test half-way.
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  HostEnvironment environment;
  OpenClosedStandardDescriptors(environment);
  const std::string cwd = CurrentDirectory();
  CheckLineScreen screen;
  HostFileSystem files(DriveLookupFrom(environment));
  HostProgramRunner programs;
  ForkedCommands commands(programs, files.listings());
  // Standard output and error carry the check lines, the verdicts and real
  // errors; the commands' own chatter would bury them in a board's log.
  commands.set_output_discarded(true);
  HostSerialPorts serial_ports(environment);
  TesterProcessControl process(screen);
  Platform platform{files, environment, commands, screen, serial_ports, process};
  RunState s(platform);
  SetFixedSettings(s.settings);
  // Started first of all, the scanner's check runs while the settings are
  // read.
  ScannerCheck scanner_check;
  const bool forked = commands.Forks(InterpreterProgram(environment));
  if (forked) scanner_check.Start(commands, files.listings());
  // What testers and runs killed before left is cleared up meanwhile, in
  // a process of its own: a large /tmp takes a while to look through.
  Housekeeping housekeeping(commands);
  // The lines' process is forked meanwhile too, and loads the archive
  // module while the settings are read.
  if (forked) commands.Prepare();

  auto none_tested = [&](const std::string& why) {
    scanner_check.Abandon(commands);
    WriteError("tarnove-test: " + EscapeControlBytes(why) + "\n");
    for (const std::string& file : options->files) {
      WriteVerdict(EscapeControlBytes(file) + " could not be tested: no usable configuration");
    }
    if (!g_private_dir.empty()) RemoveTree(g_private_dir);
    return kCouldNotTest;
  };
  // The settings are read before the private directory is made in
  // $TMPDIR: a listing of a directory changed within the last moments is
  // not kept, and the board's directories may lie in the same one.
  std::string problem = ReadSettings(s, *options, cwd);
  if (!problem.empty()) return none_tested(problem);
  int mkdir_error = 0;
  LifeLock alive;
  g_private_dir = MakeTesterDirectory(&alive, &mkdir_error);
  if (g_private_dir.empty()) {
    return none_tested(std::string("no private directory (") + std::strerror(mkdir_error) + ")");
  }
  RemoveOnTermination(g_private_dir);

  // Every file of the run is the tester's own: nobody else knows the
  // directory's name.
  s.caller.LocalMode = true;
  s.settings.NodeSuffix = ".000";
  const std::string own = g_private_dir + "/";
  s.temporary = FormTemporaryNames(s.settings, own);
  s.settings.ActivityLogPath = options->log.empty() ? own + "LOG" : Absolute(options->log, cwd);

  // Once, when the first copy has been told. The check's own failures are
  // in its report, and the engine it starts for the run keeps the standard error
  // it was given: its loading message stays out of a board's log.
  std::optional<std::string> scanner_problem;
  auto no_scanner = [&]() -> const std::string& {
    if (!scanner_problem) {
      commands.set_errors_discarded(true);
      ScannerProbe probe = scanner_check.Finish(s, commands);
      commands.set_errors_discarded(false);
      scanner_problem = probe.ready ? std::string() : probe.problem;
      if (!probe.ready) {
        WriteError("tarnove-test: nothing is tested, " + *scanner_problem +
                   " (see tarnove --check)\n");
      }
    }
    return *scanner_problem;
  };

  int status = kAllPassed;
  for (const std::string& file : options->files) {
    status =
        std::max(status, TestOneFile(s, screen, process, file, Absolute(file, cwd), no_scanner));
  }
  // No file came as far as its scan: each said why it was not tested.
  if (!scanner_problem) scanner_check.Abandon(commands);
  RemoveTree(g_private_dir);
  return status;
}

}  // namespace tarnove
