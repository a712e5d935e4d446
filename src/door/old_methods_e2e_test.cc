// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs of the built door on uploads made as PKZIP 1.x made them:
// shrunk, reduced and imploded members (packed by the test-only packers).
// The door's own reader tests and unpacks them, so they pass every check,
// lose their advertisements, take the new comment and keep every other
// member byte for byte; and a virus inside such a member, which ClamAV
// cannot unpack itself, is found in the unpacked file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "archiver/decode/testing/old_method_encoders.h"
#include "archiver/decode/testing/zip_writer.h"
#include "formats/zip/central_directory.h"
#include "testing/e2e.h"
#include "util/fd.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;
namespace packers = decode::testing_support;

// In a run that finds a virus, this is the last line the caller sees, after the finding itself.
constexpr char kMoved[] = "File Has been moved for Sysop Examination!!";
// Serves both as the content of the board's comment file and as the comment expected in the
// finished archive, so the line end must survive too.
constexpr char kComment[] = "Checked by the Tarnove board\r\n";

// The span only points into `text`, so the string must outlive every use of it.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Text that the old methods find matches in, long enough for shrink to
// raise its code size to 13 bits.
std::string Text(size_t size, unsigned seed) {
  // The generator below picks from exactly ten entries, so its modulus has to change with this
  // table.
  static const char* kWords[] = {"upload ", "door ",  "caller ", "archive ", "node ",
                                 "sysop ",  "board ", "file ",   "\r\n",     "modem "};
  std::string out;
  // The same seed gives the same text on every run, and the members use different seeds so that
  // their contents differ. With seed 1 the first state is 1103527590; shifted right by 16 that is
  // 16838, which modulo 10 picks entry 8, the line end.
  unsigned state = seed;
  while (out.size() < size) {
    state = state * 1103515245 + 12345;
    // The high bits are used because the low bits of such a generator repeat after a short period.
    out += kWords[(state >> 16) % 10];
  }
  // The loop stops at or past `size`, so this only ever shortens the text, perhaps in the middle
  // of a word.
  out.resize(size);
  return out;
}

// The four reduce values must stay consecutive and in this order, since Pack computes the factor
// from their distance to kReduce1.
enum class Packing { kShrink, kReduce1, kReduce2, kReduce3, kReduce4, kImplode4K, kImplode8KTree };

// Packs `plain` and wraps the result as a member, handing MakeMember the plain bytes as well as
// the packed ones. The number after the name is the ZIP method: 1 for shrunk, 2 to 5 for reduced,
// 6 for imploded.
packers::PackedMember Pack(const std::string& name, const std::string& plain, Packing packing) {
  std::span<const uint8_t> data = Bytes(plain);
  switch (packing) {
    case Packing::kShrink:
      return packers::MakeMember(name, 1, 0, packers::Shrink(data, {.clear_every = 3000}), data);
    case Packing::kReduce1:
    case Packing::kReduce2:
    case Packing::kReduce3:
    case Packing::kReduce4: {
      // For kReduce3 this gives 3 - 1 + 1 = 3, and the method becomes 1 + 3 = 4.
      int factor = static_cast<int>(packing) - static_cast<int>(Packing::kReduce1) + 1;
      return packers::MakeMember(name, static_cast<uint16_t>(1 + factor), 0,
                                 packers::Reduce(data, factor), data);
    }
    case Packing::kImplode4K:
      // The flags and the packed data must be made with the same two choices, because a reader
      // learns the window size and the number of trees from the member's flags, not from the data.
      return packers::MakeMember(name, 6, packers::ImplodeFlags(false, false),
                                 packers::Implode(data, false, false), data);
    case Packing::kImplode8KTree:
      return packers::MakeMember(name, 6, packers::ImplodeFlags(true, true),
                                 packers::Implode(data, true, true), data);
  }
  // Reached only by a value outside the enumerators, as every case above returns.
  return {};
}

// Each member's name with its local header and packed data, as the file
// holds them.
std::vector<std::pair<std::string, std::string>> MemberRecords(const std::string& path) {
  std::string bytes = ReadFile(path);
  UniqueFd fd = OpenFile(path, O_RDONLY);
  ArchiveProblem problem;
  std::optional<CentralDirectory> directory =
      ReadCentralDirectory(fd.get(), bytes.size(), &problem);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the empty result is returned below.
  EXPECT_TRUE(directory) << problem.reason;
  std::vector<std::pair<std::string, std::string>> records;
  if (!directory) return records;
  for (const CentralEntry& entry : directory->entries) {
    // The length runs from the local header to the end of the packed data. A header at 100 with a
    // 10-byte name and no extra field puts the data at 140; with 60 packed bytes the record is 140
    // + 60 - 100 = 100 bytes. The offset itself is not kept, so a member that merely moves within
    // the file still compares equal.
    records.emplace_back(entry.raw_name, bytes.substr(entry.local_header_offset,
                                                      entry.data_offset + entry.compressed_size -
                                                          entry.local_header_offset));
  }
  return records;
}

// A board (cut-off 1992, the advertisement AD.TXT, a comment file, EICAR in
// the signatures) with a caller on node 1.
class Pkzip1UploadsTest : public testing::Test {
 protected:
  Pkzip1UploadsTest() {
    // The directories must exist before the files below are written into them.
    for (const std::string& dir : {config_dir_, node_dir_, upload_, hold_}) MakeDirectories(dir);
    WriteEicarDatabase(root_ / "signatures");
    WriteFile(config_dir_ + "/COMMENT.TXT", kComment);
    // The hold directory is the sixth line, after four words and an empty line, then come the
    // cut-off year, the comment file and the advertisement. The last two are in lower case
    // although the files are COMMENT.TXT and AD.TXT, so the runs also depend on names matching
    // without regard to case.
    WriteFile(config_dir_ + "/TARNOVE.CFG", "Tarnove\r\nfor\r\nthe\r\nboard\r\n\r\n" + hold_ +
                                                "\r\n92\r\n" + config_dir_ +
                                                "/comment.txt\r\nad.txt\r\n");
    WriteFile(node_dir_ + "/DOOR.SYS", DoorSysForNode1("NG"));
  }

  ProcessResult RunForCaller(const Names& extra_env = {}) {
    // Emptied before each run, so that CallerLog() shows the entries of the latest run alone.
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
    Names env = {"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMAV_DB=" + root_ / "signatures",
                 "TARNOVE_COM1=stdio"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // The door finds the uploads in its working directory, and its output to the caller is
    // captured as `out`.
    ProcessResult result =
        RunProcess({TarnoveBinary(), node_dir_ + "/DOOR.SYS"}, {.cwd = upload_,
                                                                .env = DoorEnvironment(env),
                                                                .stdin_data = "",
                                                                .timeout_seconds = 120,
                                                                .keep_fds = {}});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }

  std::string CallerLog() const { return ReadFile(node_dir_ + "/CALLERS.TMP"); }

  // Must stay the first member: the paths below are initialized from it in order of declaration.
  TempDir root_;
  const std::string config_dir_ = root_ / "bbs";
  const std::string node_dir_ = root_ / "node1";
  const std::string upload_ = root_ / "upload";
  const std::string hold_ = root_ / "hold";
};

TEST_F(Pkzip1UploadsTest, Pkzip1ArchivePassesLosesItsAdAndKeepsEveryOtherMember) {
  std::vector<packers::PackedMember> members = {
      Pack("README.TXT", Text(40000, 1), Packing::kShrink),
      Pack("FILE1.TXT", Text(9000, 2), Packing::kReduce1),
      Pack("FILE2.TXT", Text(9000, 3), Packing::kReduce2),
      Pack("AD.TXT", "Call the Other Board, 2400 baud, 24 hours!\r\n", Packing::kShrink),
      Pack("FILE3.TXT", Text(9000, 4), Packing::kReduce3),
      Pack("FILE4.TXT", Text(9000, 5), Packing::kReduce4),
      Pack("GAME.DOC", Text(30000, 6), Packing::kImplode4K),
      Pack("ORDER.FRM", Text(30000, 7), Packing::kImplode8KTree),
  };
  WriteFile(upload_ + "/PKZIP1.ZIP", packers::MakeZipFile(members, "Uploaded at THE OTHER BOARD"));
  // Taken before the run, because the door changes the archive in place.
  auto before = MemberRecords(upload_ + "/PKZIP1.ZIP");
  // Must stop the test on a mismatch, since the erase below relies on index 3 being there.
  ASSERT_EQ(before.size(), members.size());
  before.erase(before.begin() + 3);  // AD.TXT

  ProcessResult result = RunForCaller();
  EXPECT_EQ(result.out, Echo(Concat(Opening("PKZIP1.ZIP"),
                                    {"Checking CRC -----=> PASS", "Virus Scan -------=> PASS",
                                     "Remove BBS Ads ---=> DONE", "Date Check (1992)-=> PASS",
                                     "Remove Comments --=> DONE"})))
      << result.err;
  EXPECT_EQ(CallerLog(), "        AD.TXT Removed From PKZIP1.ZIP\r\n");
  // The records are in directory order, so this checks the order of the remaining members as well
  // as their bytes.
  EXPECT_EQ(MemberRecords(upload_ + "/PKZIP1.ZIP"), before);
  EXPECT_EQ(ZipComment(upload_ + "/PKZIP1.ZIP"), kComment);
  EXPECT_EQ(ListDirectory(upload_), Names{"PKZIP1.ZIP"});
  EXPECT_EQ(ListDirectory(hold_), Names{});
}

TEST_F(Pkzip1UploadsTest, VirusInAnOldMethodMemberIsFound) {
  struct Case {
    const char* name;
    Packing packing;
  } cases[] = {
      {"shrunk", Packing::kShrink},
      {"reduced", Packing::kReduce2},
      {"imploded", Packing::kImplode8KTree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(upload_ + "/INFECTED.ZIP",
              packers::MakeZipFile({Pack("README.TXT", Text(5000, 8), c.packing),
                                    Pack("EICAR.COM", EicarTestString(), c.packing)}));
    ProcessResult result = RunForCaller();
    const std::string found = "Found Test.EICAR.UNOFFICIAL in TARNOVE\\EICAR.COM";
    // The expected output ends at the finding: no advertisement, date or comment step follows a
    // detected virus.
    EXPECT_EQ(result.out,
              Echo(Concat(Opening("INFECTED.ZIP"),
                          {"Checking CRC -----=> PASS", "Virus Scan -------=> Virus Detected!!!",
                           "        " + found, kMoved})))
        << result.err;
    EXPECT_EQ(CallerLog(), "        INFECTED.ZIP Virus Detected!!!\r\n        " + found + "\r\n");
    EXPECT_EQ(ListDirectory(upload_), Names{});
    // The next case uses the same archive name, so the held copy is cleared first.
    std::remove((hold_ + "/INFECTED.ZIP").c_str());
  }
}

// The door runs its commands through one tarnove-cmd that forks a process
// for each (the command server), or, with TARNOVE_COMMAND_SERVER=0, starts
// tarnove-cmd for each: the run is the same to the byte either way.
TEST_F(Pkzip1UploadsTest, CommandServerAndOneProcessPerCommandGiveTheSameRun) {
  // Called before each run, since a run rewrites GOOD.ZIP and moves the other two away.
  auto uploads = [&] {
    WriteFile(upload_ + "/GOOD.ZIP",
              packers::MakeZipFile({Pack("README.TXT", Text(9000, 9), Packing::kShrink),
                                    Pack("AD.TXT", "Call us", Packing::kReduce3)},
                                   "old comment"));
    WriteFile(upload_ + "/INFECTED.ZIP",
              packers::MakeZipFile({Pack("EICAR.COM", EicarTestString(), Packing::kImplode4K)}));
    std::string damaged =
        packers::MakeZipFile({Pack("FILE.TXT", Text(3000, 10), Packing::kShrink)});
    // Flipping a bit always changes the byte, whatever the packer put there, which storing a fixed
    // value would not ensure.
    damaged[damaged.size() / 3] ^= 0x20;
    WriteFile(upload_ + "/DAMAGED.ZIP", damaged);
  };
  struct Outcome {
    std::string out, log;
    Names uploads, held;
    std::string good;
  };
  auto run = [&](const Names& env) {
    uploads();
    ProcessResult result = RunForCaller(env);
    // Everything is collected before the files are removed below, so that the second run starts
    // from the same directories as the first.
    Outcome outcome{result.out, CallerLog(), ListDirectory(upload_), ListDirectory(hold_),
                    ReadFile(upload_ + "/GOOD.ZIP")};
    for (const std::string& name : outcome.held) std::remove((hold_ + "/" + name).c_str());
    std::remove((upload_ + "/GOOD.ZIP").c_str());
    return outcome;
  };
  Outcome served = run({});
  Outcome started = run({"TARNOVE_COMMAND_SERVER=0"});
  EXPECT_EQ(served.out, started.out);
  EXPECT_EQ(served.log, started.log);
  EXPECT_EQ(served.uploads, started.uploads);
  EXPECT_EQ(served.held, started.held);
  EXPECT_EQ(served.good, started.good);
  // Equality alone would also hold if both runs went wrong in the same way, so the held files and
  // the log are compared with fixed values too.
  EXPECT_EQ(served.held,
            (Names{"DAMAGED.ZIP", "DAMAGED.ZIP.txt", "INFECTED.ZIP", "INFECTED.ZIP.txt"}));
  // The uploads are checked from last to first by name, hence INFECTED, GOOD, DAMAGED.
  EXPECT_EQ(served.log,
            "        INFECTED.ZIP Virus Detected!!!\r\n"
            "        Found Test.EICAR.UNOFFICIAL in TARNOVE\\EICAR.COM\r\n"
            "        AD.TXT Removed From GOOD.ZIP\r\n"
            "        DAMAGED.ZIP Failed CRC Check!\r\n");
}

}  // namespace
}  // namespace tarnove::e2e
