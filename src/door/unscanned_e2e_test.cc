// SPDX-License-Identifier: GPL-2.0-or-later
// Nothing of an upload may pass the virus scan unscanned: the built door
// with the real tarnove-cmd and a ClamAV engine on signatures the test
// writes, on uploads made to hide a member from the scanner, and on a disk
// that refuses writes. The caller is on the door's standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

constexpr char kMoved[] = "File Has been moved for Sysop Examination!!";
constexpr char kPayload[] = "TARNOVE-TEST-PAYLOAD-7F3A";

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// `zeros` zero bytes, then the payload that the body signature matches.
std::string PaddedPayload(size_t zeros) { return std::string(zeros, '\0') + kPayload; }

// A board with a caller on node 1, an EICAR signature and a body signature
// for the payload.
class UnscannedTest : public testing::Test {
 protected:
  UnscannedTest() {
    for (const std::string& dir : {config_dir_, node_dir_, upload_, hold_}) MakeDirectories(dir);
    WriteEicarDatabase(signatures_);
    WriteFile(signatures_ + "/payload.ndb", "Test.Payload:0:*:" + Hex(kPayload) + "\n");
    WriteFile(config_dir_ + "/COMMENT.TXT", "Checked\r\n");
    WriteFile(config_dir_ + "/TARNOVE.CFG", "Tarnove\r\nfor\r\nthe\r\nboard\r\n\r\n" + hold_ +
                                                "\r\n92\r\n" + config_dir_ +
                                                "/comment.txt\r\nad.txt\r\n");
    WriteFile(node_dir_ + "/DOOR.SYS", DoorSysForNode1("NG"));
  }

  // With `comspec`, that program is the door's interpreter.
  ProcessResult Run(const Names& extra_env = {}, uint64_t file_size_limit = 0,
                    const std::string& comspec = "") {
    Names env = {"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMAV_DB=" + signatures_,
                 "TARNOVE_COM1=stdio"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Names door_env = DoorEnvironment(env);
    for (std::string& entry : door_env) {
      if (!comspec.empty() && entry.starts_with("COMSPEC=")) entry = "COMSPEC=" + comspec;
    }
    ProcessResult result = RunProcess({TarnoveBinary(), node_dir_ + "/DOOR.SYS"},
                                      {.cwd = upload_,
                                       .env = door_env,
                                       .stdin_data = "",
                                       .timeout_seconds = 120,
                                       .keep_fds = {},
                                       .file_size_limit = file_size_limit});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }

  std::string CallerLog() const { return ReadFile(node_dir_ + "/CALLERS.TMP"); }

  // The whole run of one archive that the virus scan fails with `found`.
  void ExpectVirusDetected(const ProcessResult& result, const std::string& archive,
                           const std::string& found) {
    EXPECT_EQ(result.out,
              Echo({"Tarnove File Test Utility 1.0", "Testing your uploads - please stand by",
                    "File Detected ----=> " + archive, " ", "Checking File ----=> " + archive,
                    "Checking CRC -----=> PASS", "Virus Scan -------=> Virus Detected!!!",
                    "        " + found, kMoved}))
        << result.err;
    EXPECT_EQ(CallerLog(),
              "        " + archive + " Virus Detected!!!\r\n        " + found + "\r\n");
    EXPECT_TRUE(FileExists(hold_ + "/" + archive));
    EXPECT_EQ(ListDirectory(upload_), Names{});
    EXPECT_FALSE(FileExists(upload_ + "/TARNOVE"));
  }

  void Reset() {
    std::filesystem::remove_all(hold_);
    std::filesystem::remove_all(upload_);
    MakeDirectories(hold_);
    MakeDirectories(upload_);
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
  }

  std::string ZipBytes(const std::vector<ZipMember>& members) {
    const std::string path = scratch_ / "member.zip";
    MakeZip(path, members);
    return ReadFile(path);
  }

  TempDir root_;
  TempDir scratch_;
  const std::string config_dir_ = root_ / "bbs";
  const std::string node_dir_ = root_ / "node1";
  const std::string upload_ = root_ / "upload";
  const std::string hold_ = root_ / "hold";
  const std::string signatures_ = root_ / "signatures";
};

// Two members of one DOS-safe name, the second the virus: it takes the
// alias EVIL~1.COM and is scanned. When it cannot be written (here: a
// file-size limit, as a full disk refuses writes), it is recorded as not
// unpacked, and the record fails the scan.
TEST_F(UnscannedTest, AMemberThatCannotBeUnpackedFailsTheScan) {
  struct Case {
    const char* name;
    std::string virus;
    uint64_t file_size_limit;
    std::string found;
  } cases[] = {
      {"a name clash", EicarTestString(), 0, "Found Test.EICAR.UNOFFICIAL in TARNOVE\\EVIL~1.COM"},
      {"a member that cannot be written", PaddedPayload(512 << 10), 256 << 10,
       "Found Scan.Failed.NotUnpacked (EVIL.COM) in UP.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    MakeZip(upload_ + "/UP.ZIP", {{.name = "a/EVIL.COM", .content = "harmless"},
                                  {.name = "b/EVIL.COM", .content = c.virus}});
    ProcessResult result = Run({}, c.file_size_limit);
    ExpectVirusDetected(result, "UP.ZIP", c.found);
  }
}

// The door's passes reach a nested archive whose name was taken: it is
// unpacked under its alias and its members are scanned as files (the
// finding names the unpacked file, not the archive).
TEST_F(UnscannedTest, ANestedArchiveWhoseNameIsTakenIsStillUnpacked) {
  const std::string clean = ZipBytes({{.name = "README.TXT", .content = "clean"}});
  const std::string infected = ZipBytes({{.name = "GAME.COM", .content = EicarTestString()}});
  MakeZip(upload_ + "/OUTER.ZIP", {{.name = "a/INNER.ZIP", .content = clean},
                                   {.name = "b/INNER.ZIP", .content = infected}});
  ProcessResult result = Run();
  ExpectVirusDetected(result, "OUTER.ZIP", "Found Test.EICAR.UNOFFICIAL in TARNOVE\\GAME.COM");
}

// ClamAV reads an archive member only up to its file-size limit (here 1
// MB) and says nothing of the rest. A member past it is unpacked and
// scanned as a file, and fails as too large, however deep its archive.
TEST_F(UnscannedTest, AMemberPastTheEngineLimitIsNeverCutShortUnseen) {
  const std::string big = PaddedPayload(3 << 19);  // 1.5 MB
  const std::string inner = ZipBytes({{.name = "BIG.DAT", .content = big}});
  // Seventeen archives deep: past the eight below the upload that PKUNZIP
  // unpacks at once (the ninth is recorded as nested too deep), the door's
  // passes over the work directory's archives go on to the bottom.
  std::string chain = inner;
  for (int level = 1; level <= 16; ++level) {
    chain = ZipBytes({{.name = "N" + std::to_string(level) + ".ZIP", .content = chain}});
  }
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
    std::string found;
  } cases[] = {
      {"nested, its member's name taken",
       {{.name = "BIG.DAT", .content = "small"}, {.name = "INNER.ZIP", .content = inner}},
       "Found Heuristics.Limits.Exceeded.MaxFileSize in TARNOVE\\BIG~1.DAT"},
      {"seventeen deep",
       {{.name = "N17.ZIP", .content = chain}},
       "Found Heuristics.Limits.Exceeded.MaxFileSize in TARNOVE\\BIG.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    MakeZip(upload_ + "/OUTER.ZIP", c.members);
    ProcessResult result = Run({"TARNOVE_SCAN_MAX_FILESIZE=1M"});
    ExpectVirusDetected(result, "OUTER.ZIP", c.found);
  }

  // The same member packed as Deflate64 by 7-Zip: unpacked and scanned as
  // a file where the archiver reads the method, else recorded as not
  // unpacked.
  SCOPED_TRACE("packed as Deflate64");
  const std::string seven_zip = "/usr/bin/7zz";
  if (!FileExists(seven_zip)) {
    ADD_FAILURE() << "no 7zz (Debian package 7zip) to pack Deflate64";
    return;
  }
  Reset();
  WriteFile(scratch_ / "BIG.DAT", big);
  std::filesystem::remove(scratch_ / "inner64.zip");
  ProcessResult packed =
      RunProcess({seven_zip, "a", "-tzip", "-mm=Deflate64", "-bd", "inner64.zip", "BIG.DAT"},
                 {.cwd = scratch_.path(), .env = DoorEnvironment()});
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  ProcessResult tested = RunProcess({InterpreterBinary(), "/C", "PKUNZIP", "-t", "inner64.zip"},
                                    {.cwd = scratch_.path(), .env = DoorEnvironment()});
  const bool readable = tested.out.find("Warning!") == std::string::npos;
  MakeZip(upload_ + "/OUTER.ZIP",
          {{.name = "INNER.ZIP", .content = ReadFile(scratch_ / "inner64.zip")}});
  ProcessResult result = Run({"TARNOVE_SCAN_MAX_FILESIZE=1M"});
  ExpectVirusDetected(result, "OUTER.ZIP",
                      readable ? "Found Heuristics.Limits.Exceeded.MaxFileSize in TARNOVE\\BIG.DAT"
                               : "Found Scan.Failed.NotUnpacked (BIG.DAT) in TARNOVE\\INNER.ZIP");
}

// A sound archive of more than ClamAV's 10,000 files, whose members share
// base names, is unpacked member by member and never handed to the engine
// whole (which would call it Heuristics.Limits.Exceeded.MaxFiles).
TEST_F(UnscannedTest, TwelveThousandMembersWithClashingNamesPass) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 12000; ++i) {
    members.push_back(
        {.name = "p" + std::to_string(i / 6000) + "/C" + std::to_string(i % 6000) + ".CLS",
         .content = "class " + std::to_string(i),
         .store = true});
  }
  MakeZip(upload_ + "/BIGJAR.ZIP", members);
  ProcessResult result = Run();
  EXPECT_NE(result.out.find("Virus Scan -------=> PASS\n\r"), std::string::npos) << result.out;
  EXPECT_EQ(CallerLog(), "");
  EXPECT_EQ(ListDirectory(upload_), Names{"BIGJAR.ZIP"});
}

// Only regular files are tested: a FIFO named like an upload would hold
// PKUNZIP in open() forever. It fails the test and stays where it is (no
// copy of it can be made), as does a directory of such a name; the uploads
// after them are checked.
TEST_F(UnscannedTest, AnUploadThatIsNoFileFailsWithoutHoldingUpTheRun) {
  ASSERT_EQ(::mkfifo((upload_ + "/PIPE.ZIP").c_str(), 0644), 0);
  MakeDirectories(upload_ + "/FOLDER.ZIP");
  MakeZip(upload_ + "/GOOD.ZIP", {{.name = "readme.txt", .content = "hello"}});
  ProcessResult result = Run();
  EXPECT_NE(result.out.find("Checking File ----=> PIPE.ZIP\n\rChecking CRC -----=> FAIL\n\r"
                            "Quarantine failed, file left in place!\n\r"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Checking File ----=> GOOD.ZIP\n\rChecking CRC -----=> PASS\n\r"
                            "Virus Scan -------=> PASS\n\r"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(CallerLog(),
            "        PIPE.ZIP Failed CRC Check!\r\n        PIPE.ZIP could not be quarantined!\r\n"
            "        FOLDER.ZIP Failed CRC Check!\r\n"
            "        FOLDER.ZIP could not be quarantined!\r\n");
  EXPECT_EQ(ListDirectory(upload_), (Names{"FOLDER.ZIP", "GOOD.ZIP", "PIPE.ZIP"}));
  EXPECT_EQ(ListDirectory(hold_), Names{});
}

// Every command has a time bound (TARNOVE_COMMAND_TIMEOUT seconds): the
// interpreter here hangs in the first SCAN, in a child of its own, as a
// scanner stuck on a file would. The whole process group is stopped (a
// child left running would hold the door's output open, and the run would
// not end), the archive fails, and the next one is checked.
TEST_F(UnscannedTest, ACommandPastItsTimeBoundIsStoppedAndItsArchiveFails) {
  // The scan of the work directory hangs, not the scanner's check at start.
  const std::string wrapper = root_ / "hang.sh";
  WriteFile(wrapper,
            "#!/bin/sh\n"
            "case \"$2\" in\n"
            "  \"SCAN  \"*) if [ ! -e \"" +
                root_ / "hung" +
                "\" ]; then\n"
                "      : > \"" +
                root_ / "hung" +
                "\"; sleep 60; exit 0; fi ;;\n"
                "esac\n"
                "exec \"" +
                InterpreterBinary() + "\" \"$@\"\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  MakeZip(upload_ + "/A.ZIP", {{.name = "a.txt", .content = "first"}});
  MakeZip(upload_ + "/B.ZIP", {{.name = "b.txt", .content = "second"}});
  ProcessResult result = Run({"TARNOVE_COMMAND_TIMEOUT=1"}, 0, wrapper);
  // Checked last to first: B.ZIP meets the hanging SCAN.
  EXPECT_NE(result.out.find("Checking File ----=> B.ZIP\n\rChecking CRC -----=> PASS\n\r"
                            "Virus Scan -------=> Timed Out!!!\n\r        SCAN  TARNOVE\\ > "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Checking File ----=> A.ZIP\n\rChecking CRC -----=> PASS\n\r"
                            "Virus Scan -------=> PASS\n\r"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("Command stopped, it ran past its time bound: SCAN  TARNOVE\\ > "),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(CallerLog().starts_with(
      "        B.ZIP Failed: Command Timed Out!\r\n        SCAN  TARNOVE\\ > "))
      << CallerLog();
  EXPECT_TRUE(FileExists(hold_ + "/B.ZIP"));
  EXPECT_EQ(ListDirectory(upload_), Names{"A.ZIP"});
}

// A scanner killed from outside (the out-of-memory killer, a sysop's
// kill -9) leaves no report, or half of one: read as it stands, that
// would pass an infected upload. The door sees the signal and fails the
// archive instead.
TEST_F(UnscannedTest, AScanEndedByASignalFailsItsArchive) {
  // The scan of the work directory is killed, not the scanner's check at start.
  const std::string wrapper = root_ / "killed.sh";
  WriteFile(wrapper,
            "#!/bin/sh\n"
            "case \"$2\" in\n"
            "  \"SCAN  \"*) kill -9 $$ ;;\n"
            "esac\n"
            "exec \"" +
                InterpreterBinary() + "\" \"$@\"\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  MakeZip(upload_ + "/EVIL.ZIP", {{.name = "eicar.com", .content = EicarTestString()}});
  ProcessResult result = Run({}, 0, wrapper);
  EXPECT_NE(result.out.find("Virus Scan -------=> Command Killed!!!\n\r        SCAN  TARNOVE\\ > "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("Command ended by a signal: SCAN  TARNOVE\\ > "), std::string::npos)
      << result.err;
  EXPECT_TRUE(CallerLog().starts_with(
      "        EVIL.ZIP Failed: Command Killed!\r\n        SCAN  TARNOVE\\ > "))
      << CallerLog();
  EXPECT_TRUE(FileExists(hold_ + "/EVIL.ZIP"));
  EXPECT_EQ(ListDirectory(upload_), Names{});
}

}  // namespace
}  // namespace tarnove::e2e
