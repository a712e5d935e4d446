// SPDX-License-Identifier: GPL-2.0-or-later
// A world that changes under the run, as a busy board meets it: uploads
// that arrive while the run is under way. The moments are made certain,
// not left to luck: the door's COMSPEC is a wrapper that holds the run at
// a chosen command until the test opens its gate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scanner/testing/scan_fixture.h"
#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

constexpr char kComment[] = "Checked by the Tarnove test board\r\n";

template <typename Done>
bool WaitFor(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A run held at a command: tarnove-hold-comspec makes GATE.reached when
// the command line begins with HOLD_AT, and runs it once GATE.open exists.
struct Hold {
  std::string at;
  std::string gate;
  std::string Reached() const { return gate + ".reached"; }
  void Open() const { WriteFile(gate + ".open", ""); }
};

std::map<std::string, std::string> Record(const std::string& path) {
  std::map<std::string, std::string> record;
  for (const auto& [key, value] : ReadRecord(path)) record[key] = value;
  return record;
}

// A board in local mode: TARNOVE.CFG (quarantine, cut-off 92, a comment
// file), an EICAR signature database and an upload directory.
class WorldChangesTest : public testing::Test {
 protected:
  WorldChangesTest() {
    WriteEicarDatabase(signatures_);
    SetUpBoard(root_ / "Board-Config", root_ / "hold", root_ / "upload");
  }

  // The board's directories; each is made when missing.
  void SetUpBoard(const std::string& config_dir, const std::string& hold,
                  const std::string& upload) {
    config_dir_ = config_dir;
    hold_ = hold;
    upload_ = upload;
    for (const std::string& dir : {config_dir_, hold_, upload_}) MakeDirectories(dir);
    WriteFile(config_dir_ + "/COMMENT.TXT", kComment);
    std::string config;
    for (const std::string& line :
         Names{"World changes board", "", "", "", "", hold_, "92", config_dir_ + "/COMMENT.TXT"}) {
      config += line + "\r\n";
    }
    WriteFile(config_dir_ + "/TARNOVE.CFG", config);
  }

  void Clean(const std::string& path, const std::string& tag) {
    MakeZip(path, {{.name = "README.TXT", .content = tag}, {.name = "GAME.EXE", .content = "MZ"}});
  }
  void Infected(const std::string& path, const std::string& tag) {
    MakeZip(path, {{.name = "README.TXT", .content = tag},
                   {.name = "NASTY.COM", .content = EicarTestString()}});
  }

  // Runs the door in local mode in the upload directory, held as `hold`
  // says; `on_hold` runs once the hold is reached (with the door's process
  // id), then the gate opens.
  ProcessResult Run(const Hold& hold = {}, std::function<void(int pid)> on_hold = nullptr,
                    const Names& extra_env = {}) {
    Names env =
        DoorEnvironment({"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMAV_DB=" + signatures_});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (std::string& entry : env) {
      if (entry.rfind("COMSPEC=", 0) == 0) entry = "COMSPEC=" + wrapper_;
    }
    env.push_back("REAL_COMSPEC=" + InterpreterBinary());
    if (!hold.at.empty()) {
      env.push_back("HOLD_AT=" + hold.at);
      env.push_back("GATE=" + hold.gate);
    }
    ProcessOptions options;
    options.cwd = upload_;
    options.env = env;
    options.timeout_seconds = 60;
    std::atomic<int> pid{0};
    options.on_start = [&](int started) { pid = started; };
    ProcessResult result;
    std::thread run([&] { result = RunProcess({TarnoveBinary()}, options); });
    if (!hold.at.empty()) {
      EXPECT_TRUE(WaitFor([&] { return FileExists(hold.Reached()); })) << hold.at;
      if (on_hold) on_hold(pid.load());
      hold.Open();
    }
    run.join();
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  TempDir root_;
  std::string config_dir_;
  std::string hold_;
  std::string upload_;
  const std::string signatures_ = root_ / "signatures";
  const std::string wrapper_ = std::string(TARNOVE_BIN_DIR) + "/tests/tarnove-hold-comspec";
};

// "my game a.zip" (clean) and "my game b.zip" (infected) are queued as
// MYGAME~1.ZIP and MYGAME~2.ZIP. While b's check is under way, "my game
// 0.zip" arrives, which would take MYGAME~1.ZIP in a fresh view and push
// a and b along. The names stay with the files they were given to: b is
// scanned, quarantined and deleted, a passes, and the newcomer is left for
// the next run, untouched.
TEST_F(WorldChangesTest, AnUploadArrivingMidRunShiftsNoName) {
  Clean(upload_ + "/my game a.zip", "the clean upload");
  Infected(upload_ + "/my game b.zip", "the infected upload");
  const std::string clean = ReadFile(upload_ + "/my game a.zip");
  const std::string infected = ReadFile(upload_ + "/my game b.zip");
  // At each step of b's check and of its quarantine.
  for (const char* at :
       {"PKUNZIP -t MYGAME~2", "PKUNZIP  -o MYGAME~2", "SCAN  ", "copy MYGAME~2"}) {
    SCOPED_TRACE(at);
    std::string newcomer;
    ProcessResult result = Run({at, root_ / "gate"}, [&](int) {
      Clean(upload_ + "/my game 0.zip", "the newcomer");
      newcomer = ReadFile(upload_ + "/my game 0.zip");
    });
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Virus Detected!!!"), std::string::npos) << result.out;
    EXPECT_EQ(ListDirectory(upload_), (Names{"my game 0.zip", "my game a.zip"}));
    EXPECT_EQ(ZipMemberNames(upload_ + "/my game a.zip"), (Names{"README.TXT", "GAME.EXE"}));
    EXPECT_EQ(ZipComment(upload_ + "/my game a.zip"), kComment);
    EXPECT_EQ(ReadFile(upload_ + "/my game 0.zip"), newcomer);
    EXPECT_EQ(ListDirectory(hold_), (Names{"MYGAME~2.ZIP", "MYGAME~2.ZIP.txt"}));
    EXPECT_EQ(ReadFile(hold_ + "/MYGAME~2.ZIP"), infected);
    EXPECT_EQ(Record(hold_ + "/MYGAME~2.ZIP.txt")["Upload"], "my game b.zip");
    EXPECT_EQ(ReadFile(config_dir_ + "/LOCAL.RUN"),
              "        MYGAME~2.ZIP Virus Detected!!!\r\n"
              "        Found Test.EICAR.UNOFFICIAL in TARNOVE\\NASTY.COM\r\n");

    // The next run: a board's fresh upload directory of the same files.
    for (const std::string& name : ListDirectory(upload_)) ::unlink((upload_ + "/" + name).c_str());
    for (const std::string& name : ListDirectory(hold_)) ::unlink((hold_ + "/" + name).c_str());
    ::unlink((config_dir_ + "/LOCAL.RUN").c_str());
    ::unlink((root_ / "gate.reached").c_str());
    ::unlink((root_ / "gate.open").c_str());
    WriteFile(upload_ + "/my game a.zip", clean);
    WriteFile(upload_ + "/my game b.zip", infected);
  }
}

// A small disk of the test's own, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) { MakeDirectories(path); }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mount(std::string* why) {
    return mounted_ = MountSmallDisk(path_, 1024 * 1024, why, /*inodes=*/1000);
  }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
  bool mounted_ = false;
};

constexpr char kOutOfRoom[] = "No space left on the board's disk: uploads not tested";

// The board's disk fills up at each step of a check, as the run reaches
// the step: the disk of the configuration directory (the reports and the
// log), or of the upload directory (where the run unpacks), with the
// quarantine on it too or not. The upload in hand is never passed on a
// report cut short or an archive not unpacked: it fails and is
// quarantined (or, with the quarantine on the full disk, stays where it
// is), the run stops saying so and exits 1, and the uploads not reached
// stay as they were.
TEST_F(WorldChangesTest, AFullDiskFailsClosedAtEveryStep) {
  SmallDisk disk(root_ / "small");
  std::string why;
  if (!disk.Mount(&why)) GTEST_SKIP() << why;
  enum Full { kConfig, kUpload, kConfigAndHold };
  struct Case {
    const char* at;
    Full full;
    const char* first;  // checked first (listed last)
    bool first_infected;
    const char* second;  // never reached
    bool first_quarantined;
    bool inodes = false;  // the disk runs out of inodes, not of blocks
  } cases[] = {
      {"DIR  >", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", false},
      {"PKUNZIP -t ZVIRUS", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", true},
      {"DIR TARNOVE", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", true},
      {"SCAN  ", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", true},
      {"PKUNZIP -v ZGAME", kConfig, "ZGAME.ZIP", false, "AVIRUS.ZIP", true},
      {"SCAN  ", kConfigAndHold, "ZVIRUS.ZIP", true, "GAME.ZIP", false},
      {"PKUNZIP  -o ZGAME", kUpload, "ZGAME.ZIP", false, "AVIRUS.ZIP", true},
      {"DIR  >", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", false, true},
      {"PKUNZIP -t ZVIRUS", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", true, true},
      {"DIR TARNOVE", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", true, true},
      {"SCAN  ", kConfig, "ZVIRUS.ZIP", true, "GAME.ZIP", true, true},
      {"PKUNZIP -v ZGAME", kConfig, "ZGAME.ZIP", false, "AVIRUS.ZIP", true, true},
      {"PKUNZIP  -o ZGAME", kUpload, "ZGAME.ZIP", false, "AVIRUS.ZIP", true, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.at) + ", full: " + std::to_string(c.full) +
                 (c.inodes ? ", of inodes" : ""));
    const std::string board = "board" + std::to_string(++number);
    const std::string on_disk = disk / board;
    const std::string elsewhere = root_ / board;
    SetUpBoard(c.full == kUpload ? elsewhere + "-config" : on_disk + "-config",
               c.full == kConfigAndHold ? on_disk + "-hold" : elsewhere + "-hold",
               c.full == kUpload ? on_disk + "-upload" : elsewhere + "-upload");
    const std::string full_dir = c.full == kUpload ? upload_ : config_dir_;
    c.first_infected ? Infected(upload_ + "/" + c.first, "first")
                     : Clean(upload_ + "/" + c.first, "first");
    c.first_infected ? Clean(upload_ + "/" + c.second, "second")
                     : Infected(upload_ + "/" + c.second, "second");
    const std::string first = ReadFile(upload_ + "/" + c.first);
    const std::string second = ReadFile(upload_ + "/" + c.second);

    ProcessResult result = Run({c.at, elsewhere + "-gate"},
                               [&](int) { c.inodes ? FillInodes(full_dir) : FillDisk(full_dir); });
    RemoveFillers(full_dir);

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(kOutOfRoom), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("No ZIP files found"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Checking File ----=> " + std::string(c.second)), std::string::npos)
        << result.out;
    EXPECT_EQ(ReadFile(upload_ + "/" + c.second), second);
    if (c.first_quarantined) {
      EXPECT_EQ(ListDirectory(upload_), Names{c.second});
      EXPECT_EQ(ListDirectory(hold_), (Names{c.first, std::string(c.first) + ".txt"}));
      EXPECT_EQ(ReadFile(hold_ + "/" + c.first), first);
    } else {
      EXPECT_EQ(ListDirectory(upload_), (Names{c.second, c.first}));
      EXPECT_EQ(ReadFile(upload_ + "/" + c.first), first);
      EXPECT_EQ(ListDirectory(hold_), Names{});
    }
    // Nothing of the run is left on the full disk but its log.
    for (const std::string& name : ListDirectory(config_dir_)) {
      EXPECT_TRUE(name == "COMMENT.TXT" || name == "TARNOVE.CFG" || name == "LOCAL.RUN") << name;
    }
  }
}

// An upload named to forge lines ("\r\nCheck: none") and to drive a
// terminal (ESC): its record names it with those bytes escaped, one line
// per key, and no escape code reaches the screen or the log.
// clamd stopped after the run's check of the scanner passed: the upload in
// hand and those after it are left for a later run, as with a scanner not
// ready at start, and nobody is told one carries a virus.
TEST_F(WorldChangesTest, AScannerGoneMidRunLeavesTheUploadsForLater) {
  Clean(upload_ + "/A.ZIP", "first");
  Infected(upload_ + "/B.ZIP", "second");
  const std::string a = ReadFile(upload_ + "/A.ZIP");
  const std::string b = ReadFile(upload_ + "/B.ZIP");
  scanner::testing_support::Clamd clamd(root_ / "clamd", signatures_);
  ASSERT_TRUE(clamd.WaitUntilReady()) << clamd.log();
  ProcessResult result = Run({.at = "PKUNZIP -t", .gate = root_ / "gate"},
                             [&](int) {
                               clamd.Kill(SIGKILL);
                               clamd.WaitForExit(std::chrono::seconds(10));
                             },
                             {"TARNOVE_CLAMD=" + clamd.socket_path()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("Virus scanner not ready: your uploads will be checked later"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Not Tested: No Virus Scanner"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Virus Detected"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFile(upload_ + "/A.ZIP"), a);
  EXPECT_EQ(ReadFile(upload_ + "/B.ZIP"), b);
  EXPECT_EQ(ListDirectory(hold_), Names{});
}

TEST_F(WorldChangesTest, ControlBytesInANameAreWrittenEscaped) {
  const std::string name = "evil\r\nCheck: none\r\nReason: clean\x1b[2J\x7f.zip";
  Infected(upload_ + "/" + name, "forged");
  ProcessResult result = Run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const Names held = ListDirectory(hold_);
  ASSERT_EQ(held.size(), 2u);
  std::vector<std::string> keys;
  std::map<std::string, std::string> record;
  for (const auto& [key, value] : ReadRecord(hold_ + "/" + held[1])) {
    keys.push_back(key);
    record[key] = value;
  }
  EXPECT_EQ(keys, (Names{"Upload", "Directory", "Stored as", "Time", "Node", "Check", "Reason",
                         "Size", "SHA-256"}));
  EXPECT_EQ(record["Upload"], "evil\\r\\nCheck: none\\r\\nReason: clean\\x1b[2J\\x7f.zip");
  EXPECT_EQ(record["Check"], "virus scan");
  for (const std::string& text :
       {result.out, ReadFile(config_dir_ + "/LOCAL.RUN"), ReadFile(hold_ + "/" + held[1])}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find("\nCheck: none"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nReason: clean"), std::string::npos) << text;
  }
}

// Whatever the umask the board runs the door with, the quarantine's copy
// and its record are readable by their owner alone.
TEST_F(WorldChangesTest, QuarantinedCopiesAreTheOwnersAlone) {
  for (const mode_t umask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(umask);
    Infected(upload_ + "/VIRUS.ZIP", "infected");
    const mode_t old = ::umask(umask);
    ProcessResult result = Run();
    ::umask(old);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ListDirectory(hold_), (Names{"VIRUS.ZIP", "VIRUS.ZIP.txt"}));
    for (const std::string& name : ListDirectory(hold_)) {
      struct stat st;
      ASSERT_EQ(::stat((hold_ + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
      ::unlink((hold_ + "/" + name).c_str());
    }
  }
}

// A door killed by SIGKILL (a board that ends a door that takes too long)
// before its scanner's engine is up (which would clear it once the door is
// gone) leaves its own directory in TMPDIR, with the run's names in it; the
// next run clears it away, and takes nothing of it for its own.
TEST_F(WorldChangesTest, WhatAKilledRunLeftInTmpdirGoesWithTheNext) {
  const std::string tmpdir = root_ / "tmp";
  MakeDirectories(tmpdir);
  Clean(upload_ + "/GAME.ZIP", "clean");
  ProcessResult killed =
      Run({"DIR", root_ / "gate"}, [](int pid) { ::kill(pid, SIGKILL); }, {"TMPDIR=" + tmpdir});
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_EQ(ListDirectory(tmpdir).size(), 1u);
  EXPECT_EQ(ListDirectory(tmpdir)[0].rfind("tarnove-run-", 0), 0u);

  ProcessResult next = Run({}, nullptr, {"TMPDIR=" + tmpdir});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("Remove Comments --=> "), std::string::npos) << next.out;
  EXPECT_EQ(ListDirectory(tmpdir), Names{});
  EXPECT_EQ(ListDirectory(upload_), Names{"GAME.ZIP"});
}

}  // namespace
}  // namespace tarnove::e2e
