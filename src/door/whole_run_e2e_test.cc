// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs as the sysop meets them: one upload directory holding every
// kind of archive a caller may send, under every kind of name, checked by
// the built door for a caller on a pseudo-terminal, in local mode, and for
// two callers on two nodes at once; and two callers one after the other.
// Each run is judged by what it leaves: the activity log, the quarantine,
// the archives left, what the caller received, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

enum class Kind { kGood, kAds, kDamaged, kInfected, kOld };

struct Upload {
  const char* host_name;  // as the caller's upload named it
  const char* dos_name;   // as the door lists, logs and quarantines it
  Kind kind;
};

// In the order the door lists them (its DOS names in byte order); it checks
// them from the last to the first.
constexpr Upload kUploads[] = {
    {"$(touch pwned).zip", "$(TOUC~1.ZIP", Kind::kOld},
    {"-d.zip", "-D.ZIP", Kind::kAds},  // a name like an option of PKZIP
    {"a;b&c|d.zip", "AB&CD~1.ZIP", Kind::kAds},
    {"ADS.ZIP", "ADS.ZIP", Kind::kAds},
    {"BROKEN.ZIP", "BROKEN.ZIP", Kind::kDamaged},
    {"game.zip", "GAME.ZIP", Kind::kGood},
    {"GOOD.ZIP", "GOOD.ZIP", Kind::kGood},
    {".hidden.zip", "HIDDEN~1.ZIP", Kind::kInfected},
    {"My Favourite Game Collection.zip", "MYFAVO~1.ZIP", Kind::kGood},
    {"OLD.ZIP", "OLD.ZIP", Kind::kOld},
    {"semi;colon.zip", "SEMICO~1.ZIP", Kind::kDamaged},
    {"VIRUS.ZIP", "VIRUS.ZIP", Kind::kInfected},
    {"x`y`.zip", "X`Y`.ZIP", Kind::kGood},
};

bool Fails(Kind kind) {
  return kind == Kind::kDamaged || kind == Kind::kInfected || kind == Kind::kOld;
}

constexpr char kComment[] = "\x1b[1;36mChecked by the Tarnove test board\x1b[0m\r\n";
constexpr char kMoved[] = "File Has been moved for Sysop Examination!!";
// The nested archive of the infected uploads is named to run a command if
// anything ever handed a name to a shell.
constexpr char kNestedName[] = "$(touch pwned).zip";
constexpr char kFinding[] = "Found Test.EICAR.UNOFFICIAL in TARNOVE\\$(TOUC~1.ZIP";

// The members an archive of each kind keeps once the door is done with it.
Names KeptMembers(Kind kind) {
  return kind == Kind::kAds ? Names{"TOOL.DOC", "GAME.EXE"} : Names{"README.TXT", "GAME.EXE"};
}

// What each kind writes to the activity log, after the 8 blanks.
Names LogLines(const Upload& u) {
  const std::string name = u.dos_name;
  switch (u.kind) {
    case Kind::kGood:
      return {};
    case Kind::kAds:
      return {"BBSAD.TXT Removed From " + name, "CALLUS.NFO Removed From " + name};
    case Kind::kDamaged:
      return {name + " Failed CRC Check!"};
    case Kind::kInfected:
      return {name + " Virus Detected!!!", kFinding};
    case Kind::kOld:
      return {name + " Failed DATE check!"};
  }
  return {};
}

std::string ExpectedLog() {
  std::string log;
  for (auto u = std::rbegin(kUploads); u != std::rend(kUploads); ++u) {
    for (const std::string& line : LogLines(*u)) log += "        " + line + "\r\n";
  }
  return log;
}

// What an ANSI caller receives: each segment in its colour with its own
// reset, LF CR where a display line ends.
const std::string kWhite = "\x1b[1;37;40m", kGreen = "\x1b[1;32;40m", kRed = "\x1b[0;31;40m",
                  kYellow = "\x1b[1;33;40m";
std::string W(const std::string& text) { return kWhite + text + "\x1b[0m"; }
std::string G(const std::string& text) { return kGreen + text + "\x1b[0m"; }
std::string R(const std::string& text) { return kRed + text + "\x1b[0m"; }
std::string Y(const std::string& text) { return kYellow + text + "\x1b[0m"; }
constexpr char kEnd[] = "\n\r";

std::string ExpectedEcho(const Upload& u) {
  std::string crc_pass = W("Checking CRC -----=> ") + G("PASS") + kEnd;
  std::string scan_pass = W("Virus Scan -------=> ") + G("PASS") + kEnd;
  std::string ads_done = W("Remove BBS Ads ---=> ") + G("DONE") + kEnd;
  std::string date = W("Date Check (") + Y("1992") + W(")-=> ");
  std::string moved = R(kMoved) + kEnd;
  std::string echo = W(" ") + kEnd + W(std::string("Checking File ----=> ") + u.dos_name) + kEnd;
  switch (u.kind) {
    case Kind::kGood:
    case Kind::kAds:
      return echo + crc_pass + scan_pass + ads_done + date + G("PASS") + kEnd +
             W("Remove Comments --=> ") + G("DONE") + kEnd;
    case Kind::kDamaged:
      return echo + W("Checking CRC -----=> ") + R("FAIL") + kEnd + moved;
    case Kind::kInfected:
      return echo + crc_pass + W("Virus Scan -------=> ") + R("Virus Detected!!!") + kEnd +
             R(std::string("        ") + kFinding) + kEnd + moved;
    case Kind::kOld:
      return echo + crc_pass + scan_pass + ads_done + date + R("FAIL") + Y(" Date Must Be") +
             W(" 1992") + Y(" Or Newer") + kEnd + moved;
  }
  return echo;
}

std::string ExpectedCallerStream() {
  std::string stream = W("Tarnove File Test Utility 1.0") + kEnd +
                       W("Testing your uploads - please stand by") + kEnd;
  for (const Upload& u : kUploads) stream += W("File Detected ----=> ") + G(u.dos_name) + kEnd;
  for (auto u = std::rbegin(kUploads); u != std::rend(kUploads); ++u) stream += ExpectedEcho(*u);
  return stream;
}

// Commands named like the words a shell would run from the uploads' names,
// in their host and in their DOS form ("&" and "`" are DOS characters),
// first on the door's PATH: each records that it ran. A run must never
// call one.
const Names kTrapCommands = {"touch", "y",         "a", "b",  "c",       "d.zip",
                             "semi",  "colon.zip", "Y", "AB", "CD~1.ZIP"};

// A board: TARNOVE.CFG (quarantine, cut-off 92, a comment file, two
// advertisement names) in its own directory, a quarantine directory, a
// signature database for the EICAR string, and nodes, each with its drop
// file directory and its upload directory holding all of kUploads.
class WholeRunTest : public testing::Test {
 protected:
  struct Node {
    std::string drop_dir;
    std::string upload_dir;
  };

  WholeRunTest() {
    for (const std::string& dir : {config_dir_, hold_, traps_}) MakeDirectories(dir);
    WriteEicarDatabase(signatures_);
    WriteFile(config_dir_ + "/COMMENT.TXT", kComment);
    std::string config;
    for (const std::string& line :
         Names{"Whole-run test board", "", "", "", "", hold_, "92", config_dir_ + "/comment.txt",
               "BBSAD.TXT", " callus.nfo "}) {
      config += line + "\r\n";
    }
    WriteFile(config_dir_ + "/TARNOVE.CFG", config);
    for (const std::string& name : kTrapCommands) {
      std::string path = traps_ + "/" + name;
      WriteFile(path, "#!/bin/sh\necho \"$0 $*\" >> " + trap_log_ + "\n");
      ::chmod(path.c_str(), 0755);
    }
  }

  // A node with an empty upload directory.
  Node MakeNode(const std::string& name) {
    Node node{root_ / (name + "/drop"), root_ / (name + "/upload")};
    MakeDirectories(node.drop_dir);
    MakeDirectories(node.upload_dir);
    return node;
  }

  // A node whose upload directory holds every upload of kUploads.
  Node AddNode(const std::string& name) {
    Node node = MakeNode(name);
    for (const Upload& u : kUploads) {
      const std::string path = node.upload_dir + "/" + u.host_name;
      MakeUpload(path, u.kind, std::string("This is ") + u.host_name + "\r\n");
      // Nodes get the same bytes under the same name, so that what lands in
      // the shared quarantine does not depend on which node copies last.
      auto [it, first] = uploads_.emplace(u.host_name, ReadFile(path));
      if (!first) {
        EXPECT_EQ(ReadFile(path), it->second) << u.host_name;
      }
    }
    return node;
  }

  void WriteDropFile(const Node& node, const std::string& node_number) {
    std::map<int, std::string> used = {{1, "COM1:"},     {2, "38400"}, {3, "Y"},
                                       {4, node_number}, {5, "38400"}, {20, "GR"}};
    std::string text;
    for (int line = 1; line <= 20; ++line) {
      text += (used.count(line) ? used[line] : "LINE " + std::to_string(line)) + "\r\n";
    }
    WriteFile(node.drop_dir + "/DOOR.SYS", text);
  }

  // Runs the door in the node's upload directory with the caller's line on
  // `caller`, as the board starts it: with the drop file's path, or with no
  // argument for local mode.
  ProcessResult Run(const Node& node, const CallerTerminal& caller, bool with_drop_file) {
    Names env =
        DoorEnvironment({"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMAV_DB=" + signatures_,
                         "TARNOVE_COM1=" + caller.device()});
    for (std::string& entry : env) {
      if (entry.rfind("PATH=", 0) == 0) entry = "PATH=" + traps_ + ":" + entry.substr(5);
    }
    Names argv = {TarnoveBinary()};
    if (with_drop_file) argv.push_back(node.drop_dir + "/DOOR.SYS");
    ProcessResult result = RunProcess(argv, {.cwd = node.upload_dir,
                                             .env = env,
                                             .stdin_data = "",
                                             .timeout_seconds = 120,
                                             .keep_fds = {}});
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  // What every whole run of a node leaves, whatever the mode. The runs
  // `runs` ("NODE UPLOAD-DIRECTORY", as the records name them) checked
  // these uploads and share the quarantine: each failure keeps a copy of
  // its own there, under the upload's name or the next free NAME~N.EXT,
  // with its record beside it. `caller` is the caller's name in the drop
  // files ("" in local mode).
  void ExpectUploadsChecked(const Node& node, Names runs, const std::string& caller) {
    std::sort(runs.begin(), runs.end());
    Names kept;
    for (const Upload& u : kUploads) {
      if (!Fails(u.kind)) kept.push_back(u.host_name);
    }
    std::sort(kept.begin(), kept.end());
    // No work directory, no drop file of local mode, no half-written copy.
    EXPECT_EQ(ListDirectory(node.upload_dir), kept);
    Names quarantined;
    for (const Upload& u : kUploads) {
      SCOPED_TRACE(u.host_name);
      if (Fails(u.kind)) {
        Names nodes_seen;
        for (const std::string& name : CopyNames(u.dos_name, static_cast<int>(runs.size()))) {
          EXPECT_EQ(ReadFile(hold_ + "/" + name), uploads_[u.host_name]) << name;
          nodes_seen.push_back(ExpectRecord(u, name, caller));
          quarantined.insert(quarantined.end(), {name, name + ".txt"});
        }
        std::sort(nodes_seen.begin(), nodes_seen.end());
        EXPECT_EQ(nodes_seen, runs);
        continue;
      }
      const std::string path = node.upload_dir + "/" + u.host_name;
      EXPECT_EQ(ZipMemberNames(path), KeptMembers(u.kind));
      EXPECT_EQ(ZipComment(path), kComment);
    }
    std::sort(quarantined.begin(), quarantined.end());
    EXPECT_EQ(ListDirectory(hold_), quarantined);
    ExpectNothingRanAShell();
  }

  // Reads the record of the copy `name` of upload `u` back, key by key;
  // returns its node and directory, which depend on the run that failed it.
  std::string ExpectRecord(const Upload& u, const std::string& name, const std::string& caller) {
    SCOPED_TRACE(name + ".txt");
    auto record = ReadRecord(hold_ + "/" + name + ".txt");
    std::vector<std::pair<std::string, std::string>> expected = {{"Upload", u.host_name},
                                                                 {"Directory", ""},
                                                                 {"Stored as", name},
                                                                 {"Time", ""},
                                                                 {"Node", ""}};
    if (!caller.empty()) expected.emplace_back("Caller", caller);
    expected.emplace_back("Check", u.kind == Kind::kDamaged    ? "integrity test"
                                   : u.kind == Kind::kInfected ? "virus scan"
                                                               : "date check");
    for (const std::string& reason : Reasons(u)) expected.emplace_back("Reason", reason);
    expected.emplace_back("Size", std::to_string(uploads_[u.host_name].size()));
    expected.emplace_back("SHA-256", Sha256Hex(uploads_[u.host_name]));
    EXPECT_EQ(record.size(), expected.size()) << testing::PrintToString(record);
    std::string node, directory;
    for (size_t i = 0; i < std::min(record.size(), expected.size()); ++i) {
      const auto& [key, value] = record[i];
      EXPECT_EQ(key, expected[i].first);
      if (key == "Directory") {
        directory = value;
      } else if (key == "Time") {
        EXPECT_TRUE(std::regex_match(
            value, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"
                              "[+-][0-9]{2}:[0-9]{2}")))
            << value;
      } else if (key == "Node") {
        node = value;
      } else {
        EXPECT_EQ(value, expected[i].second) << key;
      }
    }
    return node + " " + directory;
  }

  // How a run of `node` names itself in its records.
  static std::string RunOf(const std::string& node_number, const Node& node) {
    return node_number + " " + std::filesystem::canonical(node.upload_dir).string();
  }

  // The report lines that fail an upload of each kind, as the record gives them.
  static Names Reasons(const Upload& u) {
    switch (u.kind) {
      case Kind::kDamaged:
        return {std::string("PKUNZIP: Warning! DATA.TXT fails CRC check")};
      case Kind::kInfected:
        return {kFinding};
      case Kind::kOld:
        return {"newest member dated 12-31-90, cut-off year 1992"};
      default:
        return {};
    }
  }

  // The names the first `count` copies of an upload take in the quarantine.
  static Names CopyNames(const std::string& dos_name, int count) {
    Names names = {dos_name};
    const size_t dot = dos_name.rfind('.');
    for (int number = 1; static_cast<int>(names.size()) < count; ++number) {
      const std::string suffix = "~" + std::to_string(number);
      std::string name =
          dos_name.substr(0, std::min(dot, 8 - suffix.size())) + suffix + dos_name.substr(dot);
      if (name != dos_name) names.push_back(name);
    }
    return names;
  }

  void ExpectNothingRanAShell() {
    EXPECT_FALSE(FileExists(trap_log_)) << ReadFile(trap_log_);
    auto expect_not_pwned = [](const std::filesystem::path& path) {
      std::string name = path.filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(name, "pwned") << path;
    };
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root_.path(), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      expect_not_pwned(it->path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
      expect_not_pwned(entry.path());
    }
  }

  // The configuration directory holds the settings and, in local mode, the
  // log: no listing, report or member list of any node is left.
  void ExpectConfigDirectory(const Names& logs) {
    Names expected = {"COMMENT.TXT", "TARNOVE.CFG"};
    expected.insert(expected.end(), logs.begin(), logs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDirectory(config_dir_), expected);
  }

  // An archive of the kind whose first member begins with `tag`.
  void MakeUpload(const std::string& path, Kind kind, const std::string& tag) {
    switch (kind) {
      case Kind::kGood:
        MakeZip(path,
                {{.name = "README.TXT", .content = tag}, {.name = "GAME.EXE", .content = "MZ"}},
                "Uploaded at ANOTHER BBS");
        break;
      case Kind::kAds:
        MakeZip(path, {{.name = "TOOL.DOC", .content = tag},
                       {.name = "BBSAD.TXT", .content = "Call the Other BBS!\r\n"},
                       {.name = "GAME.EXE", .content = "MZ"},
                       {.name = "CallUs.nfo", .content = "Another board\r\n"}});
        break;
      case Kind::kDamaged: {
        const std::string content = tag + std::string(400, 'd');
        MakeZip(path, {{.name = "DATA.TXT", .content = content, .store = true}});
        std::string bytes = ReadFile(path);
        bytes[bytes.find(content) + tag.size() + 200] = 'X';
        WriteFile(path, bytes);
        break;
      }
      case Kind::kInfected: {
        const std::string nested = root_ / "nested.zip";
        MakeZip(nested, {{.name = "NASTY.COM", .content = EicarTestString()}});
        MakeZip(path, {{.name = "README.TXT", .content = tag},
                       {.name = kNestedName, .content = ReadFile(nested)}});
        std::filesystem::remove(nested);
        break;
      }
      case Kind::kOld:
        MakeZip(path,
                {{.name = "OLD.TXT", .content = tag, .year = 1990},
                 {.name = "HISTORY.DOC", .content = "1990", .year = 1990, .month = 12, .day = 31}});
        break;
    }
  }

  TempDir root_;
  const std::string config_dir_ = root_ / "Board-Config";
  const std::string hold_ = root_ / "hold";
  const std::string signatures_ = root_ / "signatures";
  const std::string traps_ = root_ / "traps";
  const std::string trap_log_ = root_ / "trap.log";

 private:
  std::map<std::string, std::string> uploads_;  // host name: bytes before the run
};

TEST_F(WholeRunTest, AnsiCallerOnASerialLine) {
  Node node = AddNode("node7");
  WriteDropFile(node, "7");
  CallerTerminal caller;
  caller.StartReading();
  ProcessResult result = Run(node, caller, true);
  std::string received = caller.FinishReading();

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(received, ExpectedCallerStream());
  EXPECT_EQ(ReadFile(node.drop_dir + "/CALLERS.TMP"), ExpectedLog());
  EXPECT_EQ(ListDirectory(node.drop_dir), (Names{"CALLERS.TMP", "DOOR.SYS"}));
  ExpectUploadsChecked(node, {RunOf("007", node)}, "LINE 10");
  ExpectConfigDirectory({});
}

TEST_F(WholeRunTest, LocalModeWithoutDropFile) {
  Node node = AddNode("local");
  CallerTerminal line;  // named as COM1, but no drop file opens it
  line.StartReading();
  ProcessResult result = Run(node, line, false);
  EXPECT_EQ(line.FinishReading(), "");

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The transcript up to the first archive: discovery's listing goes to a
  // file, so no command's output stands in between.
  std::string opening =
      "No drop file named, Entering Local Mode\n"
      "Tarnove File Test Utility 1.0\n"
      "Testing your uploads - please stand by\n";
  for (const Upload& u : kUploads) {
    opening += std::string("File Detected ----=> ") + u.dos_name + "\n";
  }
  EXPECT_EQ(result.out.substr(0, opening.size()), opening);
  EXPECT_EQ(ReadFile(config_dir_ + "/LOCAL.RUN"), ExpectedLog());
  ExpectUploadsChecked(node, {RunOf("000", node)}, "");
  ExpectConfigDirectory({"LOCAL.RUN"});
}

// Nodes share the configuration directory, where their temporary files
// are kept apart by node number only, and the quarantine.
TEST_F(WholeRunTest, TwoCallersOnTwoNodesAtOnce) {
  Node nodes[2] = {AddNode("node1"), AddNode("node2")};
  CallerTerminal callers[2];
  ProcessResult results[2];
  for (int i = 0; i < 2; ++i) {
    WriteDropFile(nodes[i], std::to_string(i + 1));
    callers[i].StartReading();
  }
  std::thread second([&] { results[1] = Run(nodes[1], callers[1], true); });
  results[0] = Run(nodes[0], callers[0], true);
  second.join();

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("node " + std::to_string(i + 1));
    EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
    EXPECT_EQ(callers[i].FinishReading(), ExpectedCallerStream());
    EXPECT_EQ(ReadFile(nodes[i].drop_dir + "/CALLERS.TMP"), ExpectedLog());
    ExpectUploadsChecked(nodes[i], {RunOf("001", nodes[0]), RunOf("002", nodes[1])}, "LINE 10");
  }
  ExpectConfigDirectory({});
}

// Callers often name their uploads alike. Each failed upload is deleted
// from the upload directory, so each must still be in the quarantine for
// the sysop to examine, whatever name the door gives the later one there.
TEST_F(WholeRunTest, SecondFailedUploadOfTheSameNameDoesNotReplaceTheFirstInQuarantine) {
  Node node = MakeNode("node3");
  WriteDropFile(node, "3");
  const char* callers[] = {"first caller", "second caller"};
  std::map<std::string, std::string> uploads;  // caller: the bytes of their GAME.ZIP
  for (const char* caller_name : callers) {
    SCOPED_TRACE(caller_name);
    MakeUpload(node.upload_dir + "/GAME.ZIP", Kind::kDamaged,
               std::string("From the ") + caller_name);
    uploads[caller_name] = ReadFile(node.upload_dir + "/GAME.ZIP");
    CallerTerminal caller;
    caller.StartReading();
    ProcessResult result = Run(node, caller, true);
    caller.FinishReading();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ListDirectory(node.upload_dir), Names{});
  }
  EXPECT_EQ(ReadFile(node.drop_dir + "/CALLERS.TMP"),
            "        GAME.ZIP Failed CRC Check!\r\n        GAME.ZIP Failed CRC Check!\r\n");
  Names held;
  for (const std::string& name : ListDirectory(hold_)) held.push_back(ReadFile(hold_ + "/" + name));
  for (const char* caller_name : callers) {
    const bool kept = std::find(held.begin(), held.end(), uploads[caller_name]) != held.end();
    EXPECT_TRUE(kept) << "the " << caller_name << "'s GAME.ZIP is lost; the quarantine holds "
                      << testing::PrintToString(ListDirectory(hold_));
  }
  // Each copy's record names that copy, and its bytes.
  EXPECT_EQ(ListDirectory(hold_),
            (Names{"GAME.ZIP", "GAME.ZIP.txt", "GAME~1.ZIP", "GAME~1.ZIP.txt"}));
  for (const char* name : {"GAME.ZIP", "GAME~1.ZIP"}) {
    SCOPED_TRACE(name);
    std::map<std::string, std::string> record;
    for (const auto& [key, value] : ReadRecord(hold_ + "/" + name + ".txt")) record[key] = value;
    EXPECT_EQ(record["Stored as"], name);
    EXPECT_EQ(record["Upload"], "GAME.ZIP");
    EXPECT_EQ(record["SHA-256"], Sha256Hex(ReadFile(hold_ + "/" + name)));
    EXPECT_EQ(record["Size"], std::to_string(ReadFile(hold_ + "/" + name).size()));
  }
}

}  // namespace
}  // namespace tarnove::e2e
