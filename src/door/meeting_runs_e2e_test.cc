// SPDX-License-Identifier: GPL-2.0-or-later
// Runs that meet, as a multi-line board meets them: two nodes on one
// upload directory, two nodes failing uploads of one name into one
// quarantine at the same instant, a run that was killed, a run stopped by
// SIGTERM. The overlaps are made certain, not left to luck: the door's
// COMSPEC is a wrapper that holds a run at a chosen command until the test
// opens its gate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

constexpr char kWaiting[] = "Waiting for another node's test to finish";
constexpr char kGaveUp[] = "Another node's test is still running: uploads not tested";
constexpr char kStopped[] = "Test stopped: uploads left for the next test";
constexpr char kComment[] = "Checked by the Tarnove test board\r\n";

// Waits (at most 30 s, so a broken door fails the test instead of hanging
// it) until `done` holds.
template <typename Done>
bool WaitFor(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A run held at a command: the COMSPEC tarnove-hold-comspec makes
// GATE.reached when the command line begins with HOLD_AT, and runs it once
// GATE.open exists.
struct Hold {
  std::string at;    // the start of the command line to hold at
  std::string gate;  // a path of the test's
  std::string Reached() const { return gate + ".reached"; }
  void Open() const { WriteFile(gate + ".open", ""); }
};

// A board: TARNOVE.CFG (quarantine, cut-off 92, a comment file), an EICAR
// signature database, and nodes with their drop-file and upload
// directories.
class MeetingRunsTest : public testing::Test {
 protected:
  MeetingRunsTest() {
    MakeDirectories(config_dir_);
    MakeDirectories(hold_);
    WriteEicarDatabase(signatures_);
    WriteFile(config_dir_ + "/COMMENT.TXT", kComment);
    std::string config;
    for (const std::string& line :
         Names{"Meeting runs board", "", "", "", "", hold_, "92", config_dir_ + "/COMMENT.TXT"}) {
      config += line + "\r\n";
    }
    WriteFile(config_dir_ + "/TARNOVE.CFG", config);
  }

  std::string NodeDir(const std::string& name) {
    MakeDirectories(root_ / (name + "/drop"));
    MakeDirectories(root_ / (name + "/upload"));
    return root_ / name;
  }

  void WriteDropFile(const std::string& node_dir, int node) {
    std::string text;
    for (int line = 1; line <= 20; ++line) {
      if (line == 1)
        text += "COM1:\r\n";
      else if (line == 2 || line == 5)
        text += "38400\r\n";
      else if (line == 4)
        text += std::to_string(node) + "\r\n";
      else
        text += "LINE " + std::to_string(line) + "\r\n";
    }
    WriteFile(node_dir + "/drop/DOOR.SYS", text);
  }

  void Clean(const std::string& path, const std::string& tag) {
    MakeZip(path, {{.name = "README.TXT", .content = tag}, {.name = "GAME.EXE", .content = "MZ"}});
  }
  void Infected(const std::string& path, const std::string& tag) {
    MakeZip(path, {{.name = "README.TXT", .content = tag},
                   {.name = "NASTY.COM", .content = EicarTestString()}});
  }

  // Runs the door in `upload_dir`: with the drop file `drop_file` and the
  // caller's line on `caller`, or in local mode when `drop_file` is empty;
  // held as `hold` says. `on_output` sees the local screen's transcript as
  // it grows.
  ProcessResult Run(const std::string& upload_dir, const std::string& drop_file,
                    CallerTerminal* caller, const Hold& hold = {}, Names extra_env = {},
                    std::function<void(int)> on_start = nullptr,
                    std::function<void(const std::string&)> on_output = nullptr,
                    bool own_process_group = false) {
    Names env =
        DoorEnvironment({"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMAV_DB=" + signatures_});
    for (std::string& entry : env) {
      if (entry.rfind("COMSPEC=", 0) == 0) entry = "COMSPEC=" + wrapper_;
    }
    env.push_back("REAL_COMSPEC=" + InterpreterBinary());
    if (caller) env.push_back("TARNOVE_COM1=" + caller->device());
    if (!hold.at.empty()) {
      env.push_back("HOLD_AT=" + hold.at);
      env.push_back("GATE=" + hold.gate);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Names argv = {TarnoveBinary()};
    if (!drop_file.empty()) argv.push_back(drop_file);
    ProcessOptions options;
    options.cwd = upload_dir;
    options.env = env;
    options.timeout_seconds = 60;
    options.on_start = std::move(on_start);
    options.on_output = std::move(on_output);
    options.own_process_group = own_process_group;
    ProcessResult result = RunProcess(argv, options);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  // The configuration directory holds the settings only: no temporary
  // file and no lock file of any node is left.
  void ExpectConfigDirectoryClean() {
    EXPECT_EQ(ListDirectory(config_dir_), (Names{"COMMENT.TXT", "TARNOVE.CFG"}));
  }

  TempDir root_;
  const std::string config_dir_ = root_ / "Board-Config";
  const std::string hold_ = root_ / "hold";
  const std::string signatures_ = root_ / "signatures";
  const std::string wrapper_ = std::string(TARNOVE_BIN_DIR) + "/tests/tarnove-hold-comspec";
};

// Uploads arrive on node 2 while node 1 is in the middle of its scan of
// the same upload directory. Node 2 waits, saying so to its caller, then
// checks everything there: the infected upload is quarantined, the clean
// ones pass, and no run sees the other's unpacked files.
TEST_F(MeetingRunsTest, TwoNodesOnOneUploadDirectoryTakeTurns) {
  const std::string nodes[2] = {NodeDir("node1"), NodeDir("node2")};
  const std::string upload = nodes[0] + "/upload";  // node 2's is not used
  CallerTerminal callers[2];
  for (int i = 0; i < 2; ++i) {
    WriteDropFile(nodes[i], i + 1);
    callers[i].StartReading();
  }
  Clean(upload + "/FIRST.ZIP", "the first caller's");
  const Hold hold{"SCAN", root_ / "gate1"};

  ProcessResult first;
  std::thread first_run(
      [&] { first = Run(upload, nodes[0] + "/drop/DOOR.SYS", &callers[0], hold); });
  EXPECT_TRUE(WaitFor([&] { return FileExists(hold.Reached()); }));
  Infected(upload + "/VIRUS.ZIP", "the second caller's");
  Clean(upload + "/SECOND.ZIP", "the second caller's");
  const std::string virus = ReadFile(upload + "/VIRUS.ZIP");

  std::atomic<bool> second_waits{false};
  ProcessResult second;
  std::thread second_run([&] {
    second = Run(upload, nodes[1] + "/drop/DOOR.SYS", &callers[1], {}, {}, nullptr,
                 [&](const std::string& out) {
                   if (out.find(kWaiting) != std::string::npos) second_waits = true;
                 });
  });
  EXPECT_TRUE(WaitFor([&] { return second_waits.load(); }));
  hold.Open();
  first_run.join();
  second_run.join();
  const std::string received[2] = {callers[0].FinishReading(), callers[1].FinishReading()};

  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  for (const ProcessResult* result : {&first, &second}) {
    EXPECT_EQ(result->out.find("Scan.Failed"), std::string::npos) << result->out;
  }
  // Node 1 checked the upload it listed; node 2 all three, once node 1 was
  // done.
  EXPECT_NE(first.out.find("Checking File ----=> FIRST.ZIP"), std::string::npos);
  EXPECT_EQ(first.out.find("VIRUS.ZIP"), std::string::npos) << first.out;
  EXPECT_LT(second.out.find(kWaiting), second.out.find("Checking File ----=> VIRUS.ZIP"));
  EXPECT_NE(second.out.find("Checking File ----=> SECOND.ZIP"), std::string::npos);
  EXPECT_NE(second.out.find("Checking File ----=> FIRST.ZIP"), std::string::npos);
  EXPECT_NE(received[1].find(kWaiting), std::string::npos) << received[1];
  EXPECT_EQ(received[0].find(kWaiting), std::string::npos) << received[0];
  EXPECT_EQ(ListDirectory(upload), (Names{"FIRST.ZIP", "SECOND.ZIP"}));
  EXPECT_EQ(ListDirectory(hold_), (Names{"VIRUS.ZIP", "VIRUS.ZIP.txt"}));
  EXPECT_EQ(ReadFile(hold_ + "/VIRUS.ZIP"), virus);
  EXPECT_EQ(ReadFile(nodes[1] + "/drop/CALLERS.TMP"),
            "        VIRUS.ZIP Virus Detected!!!\r\n"
            "        Found Test.EICAR.UNOFFICIAL in TARNOVE\\NASTY.COM\r\n");
  EXPECT_FALSE(FileExists(nodes[0] + "/drop/CALLERS.TMP"));
  ExpectConfigDirectoryClean();
}

// The caller of a run that waits is told, and a run that waits too long
// gives up with exit status 1, having touched nothing.
TEST_F(MeetingRunsTest, ARunThatWaitsTooLongGivesUpAndTouchesNothing) {
  const std::string node = NodeDir("node1");
  Clean(node + "/upload/GAME.ZIP", "a caller's");
  const Hold hold{"SCAN", root_ / "gate"};
  ProcessResult first;
  std::thread first_run([&] { first = Run(node + "/upload", "", nullptr, hold); });
  EXPECT_TRUE(WaitFor([&] { return FileExists(hold.Reached()); }));
  const Names upload_before = ListDirectory(node + "/upload");
  const Names config_before = ListDirectory(config_dir_);

  // Node 2's run in node 1's upload directory.
  const std::string node2 = NodeDir("node2");
  WriteDropFile(node2, 2);
  CallerTerminal caller;
  caller.StartReading();
  ProcessResult second =
      Run(node + "/upload", node2 + "/drop/DOOR.SYS", &caller, {}, {"TARNOVE_LOCK_TIMEOUT=1"});
  const std::string received = caller.FinishReading();
  EXPECT_EQ(ListDirectory(node + "/upload"), upload_before);
  EXPECT_EQ(ListDirectory(config_dir_), config_before);
  hold.Open();
  first_run.join();

  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.out.find(kGaveUp), std::string::npos) << second.out;
  EXPECT_NE(received.find(kWaiting), std::string::npos) << received;
  EXPECT_NE(received.find(kGaveUp), std::string::npos) << received;
  EXPECT_EQ(ListDirectory(node2 + "/drop"), Names{"DOOR.SYS"});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(ListDirectory(node + "/upload"), Names{"GAME.ZIP"});
  ExpectConfigDirectoryClean();
}

// Two nodes with upload directories of their own fail an upload named
// VIRUS.ZIP, of different bytes, at the same instant: the quarantine keeps
// both.
TEST_F(MeetingRunsTest, TwoFailuresOfOneNameAtOnceKeepBothCopies) {
  std::string nodes[2] = {NodeDir("node1"), NodeDir("node2")};
  Hold holds[2] = {{"copy", root_ / "gate1"}, {"copy", root_ / "gate2"}};
  std::string uploads[2];
  CallerTerminal callers[2];
  for (int i = 0; i < 2; ++i) {
    WriteDropFile(nodes[i], i + 1);
    Infected(nodes[i] + "/upload/VIRUS.ZIP", "node " + std::to_string(i + 1));
    uploads[i] = ReadFile(nodes[i] + "/upload/VIRUS.ZIP");
    callers[i].StartReading();
  }
  ProcessResult results[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i) {
    runs[i] = std::thread([&, i] {
      results[i] = Run(nodes[i] + "/upload", nodes[i] + "/drop/DOOR.SYS", &callers[i], holds[i]);
    });
  }
  EXPECT_TRUE(
      WaitFor([&] { return FileExists(holds[0].Reached()) && FileExists(holds[1].Reached()); }));
  for (const Hold& hold : holds) hold.Open();
  for (std::thread& run : runs) run.join();

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("node " + std::to_string(i + 1));
    callers[i].FinishReading();
    EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
    EXPECT_EQ(ListDirectory(nodes[i] + "/upload"), Names{});
  }
  EXPECT_EQ(ListDirectory(hold_),
            (Names{"VIRUS.ZIP", "VIRUS.ZIP.txt", "VIRUS~1.ZIP", "VIRUS~1.ZIP.txt"}));
  Names contents = {ReadFile(hold_ + "/VIRUS.ZIP"), ReadFile(hold_ + "/VIRUS~1.ZIP")};
  std::sort(contents.begin(), contents.end());
  Names expected = {uploads[0], uploads[1]};
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(contents == expected) << "the quarantine lost one of the two uploads";
  for (const char* name : {"VIRUS.ZIP", "VIRUS~1.ZIP"}) {
    std::map<std::string, std::string> record;
    for (const auto& [key, value] : ReadRecord(hold_ + "/" + name + ".txt")) record[key] = value;
    EXPECT_EQ(record["Stored as"], name);
    EXPECT_EQ(record["SHA-256"], Sha256Hex(ReadFile(hold_ + "/" + name))) << name;
  }
  ExpectConfigDirectoryClean();
}

// A run killed in the middle of its scan left its work directory, holding
// what it had unpacked (an infected file, a nested archive), its member
// list and its lock file. The next run of the node takes none of it for
// its own: a clean upload passes.
TEST_F(MeetingRunsTest, WhatAKilledRunLeftIsNotTakenForTheNextRunsOwn) {
  const std::string node = NodeDir("local");
  Clean(node + "/upload/GAME.ZIP", "a clean upload");
  MakeDirectories(node + "/upload/TARNOVE");
  WriteFile(node + "/upload/TARNOVE/NASTY.COM", EicarTestString());
  Infected(node + "/upload/TARNOVE/INNER.ZIP", "a killed run's");
  WriteFile(config_dir_ + "/FILENAME.000", "README.TXT\r\nGAME.EXE\r\n");
  WriteFile(config_dir_ + "/SCANLIST.000", "Found Test.EICAR in TARNOVE\\NASTY.COM\r\n");
  WriteFile(config_dir_ + "/TARNLOCK.000", "");

  ProcessResult result = Run(node + "/upload", "", nullptr);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find("Virus Detected"), std::string::npos) << result.out;
  EXPECT_EQ(ListDirectory(node + "/upload"), Names{"GAME.ZIP"});
  EXPECT_EQ(ZipMemberNames(node + "/upload/GAME.ZIP"), (Names{"README.TXT", "GAME.EXE"}));
  EXPECT_EQ(ZipComment(node + "/upload/GAME.ZIP"), kComment);
  EXPECT_EQ(ListDirectory(hold_), Names{});
  EXPECT_FALSE(FileExists(config_dir_ + "/LOCAL.RUN"));
  ExpectConfigDirectoryClean();
}

// SIGTERM while a command runs: the command ends (a rewrite is whole), then
// the run cleans up and exits 1. The uploads stay for the next run.
TEST_F(MeetingRunsTest, SigtermLetsTheCommandEndAndLeavesNothingBehind) {
  struct Case {
    const char* at;
    const char* comment;  // the comment the upload has afterwards
    bool to_group;        // SIGTERM to the door's whole process group
  } cases[] = {
      {"SCAN", "Uploaded elsewhere", false},  // before the rewrite: the old archive
      {"PKZIP -z", kComment, false},          // in the rewrite: the new one, whole
      // The command the door runs gets it too, and still ends its work.
      {"PKZIP -z", kComment, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.at) + (c.to_group ? ", to the process group" : ""));
    const std::string node = NodeDir("node" + std::to_string(++number));
    const std::string upload = node + "/upload";
    MakeZip(upload + "/GAME.ZIP", {{.name = "README.TXT", .content = "clean"}},
            "Uploaded elsewhere");
    Infected(upload + "/AVIRUS.ZIP", "an infected upload");
    const std::string virus = ReadFile(upload + "/AVIRUS.ZIP");
    const Hold hold{c.at, node + "/gate"};
    std::atomic<int> pid{0};
    ProcessResult result;
    std::thread run([&] {
      result = Run(
          upload, "", nullptr, hold, {}, [&](int p) { pid = p; }, nullptr, c.to_group);
    });
    EXPECT_TRUE(WaitFor([&] { return FileExists(hold.Reached()); }));
    const int target = pid.load();
    if (target > 0)
      ::kill(c.to_group ? -target : target, SIGTERM);  // never 0: the test's own group
    hold.Open();
    run.join();

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(kStopped), std::string::npos) << result.out;
    // GAME.ZIP comes first (the last listed); AVIRUS.ZIP is never reached.
    EXPECT_EQ(result.out.find("Checking File ----=> AVIRUS.ZIP"), std::string::npos) << result.out;
    EXPECT_EQ(ListDirectory(upload), (Names{"AVIRUS.ZIP", "GAME.ZIP"}));
    EXPECT_EQ(ZipComment(upload + "/GAME.ZIP"), c.comment);
    EXPECT_EQ(ReadFile(upload + "/AVIRUS.ZIP"), virus);
    EXPECT_EQ(ListDirectory(hold_), Names{});
    ExpectConfigDirectoryClean();
  }
}

}  // namespace
}  // namespace tarnove::e2e
