// SPDX-License-Identifier: GPL-2.0-or-later
// The door's run of several uploads with the in-process engine: the
// signatures are loaded once for all its SCANs, and whatever way the run
// ends, no engine and no socket or directory of it is left.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

constexpr char kLoadLine[] = "tarnove-clamav: loaded 1 signatures from ";

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The live processes whose command line mentions `text`.
Names ProcessesMentioning(const std::string& text) {
  Names found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.empty() || pid[0] < '1' || pid[0] > '9') continue;
    std::string stat = ReadFile("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::string command = ReadFile("/proc/" + pid + "/cmdline");
    for (char& c : command) c = c == '\0' ? ' ' : c;
    if (command.find(text) != std::string::npos) found.push_back(pid + ": " + command);
  }
  ::closedir(proc);
  return found;
}

// How the run ends, brought about by a COMSPEC that runs tarnove-cmd and
// then, after the first SCAN, does `after_scan`.
struct WayOut {
  const char* name;
  const char* after_scan;  // shell commands; "" for none
  bool exits_zero;
  bool scans_all;    // every upload is checked
  bool door_cleans;  // the door stops the engine itself before it exits
};

const WayOut kWaysOut[] = {
    {"normal_end", "", true, true, true},
    // The next command cannot be started: a fatal error.
    {"fatal_error", "chmod -x \"$0\"", false, false, true},
    // The engine ends by itself once the door is gone.
    {"sigterm", "kill -TERM $PPID", false, false, false},
    {"sigkill", "kill -KILL $PPID", false, false, false},
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

class RunEngineE2eTest : public ::testing::TestWithParam<WayOut> {
 protected:
  RunEngineE2eTest() {
    for (const std::string& dir : {config_, hold_, upload_, tmp_}) MakeDirectories(dir);
    WriteEicarDatabase(signatures_);
    WriteFile(config_ + "/COMMENT.TXT", "Checked\r\n");
    std::string config;
    for (const std::string& line : Names{"Engine test board", "", "", "", "", hold_, "92",
                                         config_ + "/COMMENT.TXT", "AD.TXT"}) {
      config += line + "\r\n";
    }
    WriteFile(config_ + "/TARNOVE.CFG", config);
  }

  void AddUploads() {
    for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) {
      MakeZip(upload_ + "/" + name, {{.name = "README.TXT", .content = name}});
    }
    MakeZip(upload_ + "/VIRUS.ZIP", {{.name = "README.TXT", .content = "hi"},
                                     {.name = "NASTY.COM", .content = EicarTestString()}});
  }

  ProcessResult RunDoor(const std::string& after_scan) {
    std::string comspec = InterpreterBinary();
    if (after_scan[0] != '\0') {
      comspec = root_ / "comspec";
      WriteFile(comspec, "#!/bin/sh\n" + InterpreterBinary() +
                             " \"$@\"\nstatus=$?\ncase \"$2\" in SCAN*) " + after_scan +
                             " ;; esac\nexit $status\n");
      ::chmod(comspec.c_str(), 0755);
    }
    Names env;
    for (const std::string& entry : DoorEnvironment()) {
      if (!entry.starts_with("TMPDIR=") && !entry.starts_with("COMSPEC=")) env.push_back(entry);
    }
    for (const std::string& entry :
         {"TMPDIR=" + tmp_, "COMSPEC=" + comspec, "PATHTARNOVE=" + config_ + ";",
          "TARNOVE_CLAMAV_DB=" + signatures_}) {
      env.push_back(entry);
    }
    ProcessResult result = RunProcess(
        {TarnoveBinary()},
        {.cwd = upload_, .env = env, .stdin_data = "", .timeout_seconds = 120, .keep_fds = {}});
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  // No engine of the run's, no socket, no directory; with `wait`, within
  // 10 s, since an engine whose door was killed ends by itself.
  void ExpectNothingLeft(bool wait) {
    Names left, running;
    for (int i = 0; i < (wait ? 1000 : 1); ++i) {
      left = ListDirectory(tmp_);
      running = ProcessesMentioning(tmp_);
      if (left.empty() && running.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(left, Names{});
    EXPECT_EQ(running, Names{});
  }

  TempDir root_;
  const std::string config_ = root_ / "config";
  const std::string hold_ = root_ / "hold";
  const std::string upload_ = root_ / "upload";
  const std::string tmp_ = root_ / "tmp";
  const std::string signatures_ = root_ / "signatures";
};

TEST_P(RunEngineE2eTest, SignaturesLoadOnceAndNothingIsLeft) {
  const WayOut& way = GetParam();
  AddUploads();
  ProcessResult result = RunDoor(way.after_scan);
  EXPECT_EQ(result.status == 0, way.exits_zero) << result.status << result.out << result.err;
  EXPECT_EQ(Count(result.err, kLoadLine), 1) << result.err;
  if (way.scans_all) {
    EXPECT_EQ(ListDirectory(hold_), (Names{"VIRUS.ZIP", "VIRUS.ZIP.txt"}));  // the copy, its record
    EXPECT_EQ(ListDirectory(upload_), (Names{"ONE.ZIP", "THREE.ZIP", "TWO.ZIP"}));
    std::string log = ReadFile(config_ + "/LOCAL.RUN");
    EXPECT_NE(log.find("VIRUS.ZIP Virus Detected!!!"), std::string::npos) << log;
    EXPECT_NE(log.find("Found Test.EICAR.UNOFFICIAL in TARNOVE\\NASTY.COM"), std::string::npos)
        << log;
  }
  ExpectNothingLeft(!way.door_cleans);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, RunEngineE2eTest, ::testing::ValuesIn(kWaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

// A run with nothing to check never loads the signatures.
TEST_F(RunEngineE2eTest, RunWithoutUploadsLoadsNothing) {
  ProcessResult result = RunDoor("");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(Count(result.err, "tarnove-clamav"), 0) << result.err;
  EXPECT_EQ(ListDirectory(tmp_), Names{});
}

}  // namespace
}  // namespace tarnove::e2e
