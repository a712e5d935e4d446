#include "tester/tester.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "checks/virus_scan.h"
#include "dospath/dos_path.h"
#include "platform/environment.h"
#include "platform/file_system_host.h"
#include "platform/platform.h"
#include "platform/process_control.h"
#include "platform/program_runner.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "run/config.h"
#include "run/run_driver.h"
#include "state/door_files.h"
#include "state/run_state.h"
#include "tester/tester_options.h"
#include "tester/upload_files.h"
#include "text/text.h"
#include "util/fd.h"
#include "util/file_io.h"
#include "util/host_path.h"
#include "util/version.h"

namespace tarnove {

namespace {

constexpr char kNoEngine[] = "virus scan: Scan.Failed.NoEngine";

// The private directory, removed however the process ends.
std::string g_private_dir;

void WriteOut(std::string_view text) { (void)WriteAll(STDOUT_FILENO, text); }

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
      WriteOut(EscapeControlBytes(current_file) +
               " could not be tested: the test ended on an error\n");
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
    if (!SearchConfigFile(s)) return settings.ConfigPath + " Not Found";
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

// The door's checks on the copy `dos_name` in the current directory of
// the upload at `upload` (which a quarantine record names).
void CheckCopy(RunState& s, const std::string& dos_name, const std::string& upload) {
  MakeWorkDirectory(s);
  const bool archive = dos_name.size() > 4 && dos_name.substr(dos_name.size() - 4) == ".ZIP";
  if (archive) {
    CheckArchive(s, dos_name, upload);
  } else {
    BeginArchive(s, dos_name, upload);
    ScanFileAlone(s);
    DeleteMatching(s, s.settings.WorkDir + "\\*.*");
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
  const bool no_engine = s.archive.failure_reason.compare(0, sizeof kNoEngine - 1, kNoEngine) == 0;
  // A work space without room fails the file closed, as a scanner that
  // cannot be had does: it could not be tested.
  const bool not_tested = no_engine || s.out_of_room;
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
                const std::string& given, const std::string& upload) {
  auto report = [&](int status, const std::string& verdict) {
    screen.Flush();
    // One line per file, whatever bytes its name or a report brought: a
    // board reads the verdict from it.
    WriteOut(EscapeControlBytes(given + " " + verdict) + "\n");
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
  s.out_of_room = false;            // each file meets its work space afresh
  CheckCopy(s, *dos_name, upload);  // a quarantine record names the upload, not its copy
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
    WriteOut(kTesterUsage);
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
  programs.set_output_to_stderr(true);  // standard output carries the verdicts only
  HostSerialPorts serial_ports(environment);
  TesterProcessControl process(screen);
  Platform platform{files, environment, programs, screen, serial_ports, process};
  RunState s(platform);
  SetFixedSettings(s.settings);

  auto none_tested = [&](const std::string& why) {
    WriteOut("tarnove-test: " + EscapeControlBytes(why) + "\n");
    for (const std::string& file : options->files) {
      WriteOut(EscapeControlBytes(file) + " could not be tested: no usable configuration\n");
    }
    RemoveTree(g_private_dir);
    return kCouldNotTest;
  };
  int mkdir_error = 0;
  LifeLock alive;
  g_private_dir = MakeTesterDirectory(&alive, &mkdir_error);
  if (g_private_dir.empty()) {
    return none_tested(std::string("no private directory (") + std::strerror(mkdir_error) + ")");
  }
  RemoveOnTermination(g_private_dir);
  std::string problem = ReadSettings(s, *options, cwd);
  if (!problem.empty()) return none_tested(problem);

  // Every file of the run is the tester's own: nobody else knows the
  // directory's name.
  s.caller.LocalMode = true;
  s.settings.NodeSuffix = ".000";
  const std::string own = g_private_dir + "/";
  s.temporary = FormTemporaryNames(s.settings, own);
  s.settings.ActivityLogPath = options->log.empty() ? own + "LOG" : Absolute(options->log, cwd);

  int status = kAllPassed;
  for (const std::string& file : options->files) {
    status = std::max(status, TestOneFile(s, screen, process, file, Absolute(file, cwd)));
  }
  RemoveTree(g_private_dir);
  return status;
}

}  // namespace tarnove
