// SPDX-License-Identifier: GPL-2.0-or-later
// The built door on uploads of every archive kind and on plain files, with
// TARNOVE_UPLOADS set as a sysop sets it, the real tarnove-cmd (UNPACK,
// SCAN) and ClamAV with signature databases the test writes. The caller is
// on the door's standard output, so what reaches the caller is asserted
// byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/e2e.h"
#include "testing/sample_archives.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

constexpr char kMoved[] = "File Has been moved for Sysop Examination!!";

const std::string kContent = [] {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "entry " + std::to_string(i * 7919 % 10007) + " here\n";
  return text;
}();

// A board with a caller on node 1, as the checks' own tests set it up:
// cut-off 92, a comment file, the advertisement AD.TXT.
class FormatsTest : public testing::Test {
 protected:
  FormatsTest() {
    for (const std::string& dir : {config_dir_, node_dir_, upload_, hold_}) MakeDirectories(dir);
    WriteEicarDatabase(signatures_);
    WriteFile(config_dir_ + "/COMMENT.TXT", "Checked by the Tarnove board\r\n");
    WriteFile(config_dir_ + "/TARNOVE.CFG", "Tarnove\r\nfor\r\nthe\r\nboard\r\n\r\n" + hold_ +
                                                "\r\n92\r\n" + config_dir_ +
                                                "/comment.txt\r\nad.txt\r\n");
    WriteFile(node_dir_ + "/DOOR.SYS", DoorSysForNode1("NG"));
  }

  // The door for the caller, with TARNOVE_UPLOADS=`uploads` ("" for none).
  ProcessResult Run(const std::string& uploads) {
    Names env = {"PATHTARNOVE=" + config_dir_ + ";", "TARNOVE_CLAMAV_DB=" + signatures_,
                 "TARNOVE_COM1=stdio"};
    if (!uploads.empty()) env.push_back("TARNOVE_UPLOADS=" + uploads);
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

  TempDir root_;
  const std::string config_dir_ = root_ / "bbs";
  const std::string node_dir_ = root_ / "node1";
  const std::string upload_ = root_ / "upload";
  const std::string hold_ = root_ / "hold";
  const std::string signatures_ = root_ / "signatures";
};

const Names kTitle = {"Tarnove File Test Utility 1.0", "Testing your uploads - please stand by"};

// Every kind uploaded alone: a clean one passes the checks that serve it,
// the ZIP-only ones saying so; one whose member the signatures name is
// found, which for RAR, ARC and ZOO (Debian's ClamAV reads none of them)
// only Tarnove's own unpacking can do.
TEST_F(FormatsTest, EveryKindIsTestedScannedAndDatedAndItsMemberFound) {
  for (const std::string& kind : SampleKinds()) {
    SCOPED_TRACE(kind);
    SampleArchive sample = MakeSampleArchive(kind, upload_, kContent);
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
    ProcessResult clean = Run("archives");
    EXPECT_EQ(
        clean.out,
        Echo(Concat(kTitle, {"File Detected ----=> " + sample.file, " ",
                             "Checking File ----=> " + sample.file, "Checking CRC -----=> PASS",
                             "Virus Scan -------=> PASS", "Remove BBS Ads ---=> ZIP only",
                             "Date Check (1992)-=> PASS", "Remove Comments --=> ZIP only"})))
        << clean.err;
    EXPECT_EQ(CallerLog(), "");
    EXPECT_EQ(ListDirectory(upload_), Names{sample.file});

    // The scanner is checked with EICAR before anything is tested.
    WriteMemberSignature(signatures_, sample.member_content);
    ProcessResult infected = Run("archives");
    EXPECT_NE(infected.out.find("Virus Scan -------=> Virus Detected!!!\n\r        Found "
                                "Test.Member.UNOFFICIAL in TARNOVE\\"),
              std::string::npos)
        << infected.out;
    EXPECT_EQ(CallerLog().rfind("        " + sample.file +
                                    " Virus Detected!!!\r\n        Found "
                                    "Test.Member.UNOFFICIAL in TARNOVE\\",
                                0),
              0u)
        << CallerLog();
    EXPECT_EQ(ListDirectory(upload_), Names{});
    for (const std::string& held : ListDirectory(hold_)) {
      RunProcess({"/bin/rm", "-f", hold_ + "/" + held}, {});
    }
    RunProcess({"/bin/rm", "-f", signatures_ + "/member.hdb"}, {});
  }
}

// A damaged archive of every kind fails its test, is logged and goes to
// the quarantine; nothing else is done with it.
TEST_F(FormatsTest, ADamagedArchiveOfEveryKindFailsItsTest) {
  for (const std::string& kind : SampleKinds()) {
    SCOPED_TRACE(kind);
    SampleArchive sample = MakeSampleArchive(kind, upload_, kContent);
    const std::string name = "BROKEN" + sample.file.substr(sample.file.find('.'));
    WriteFlipped(upload_ + "/" + sample.file, sample.flip_offset, upload_ + "/" + name);
    RunProcess({"/bin/rm", "-f", upload_ + "/" + sample.file}, {});
    WriteFile(node_dir_ + "/CALLERS.TMP", "");

    ProcessResult result = Run("archives");
    EXPECT_EQ(result.out, Echo(Concat(kTitle, {"File Detected ----=> " + name, " ",
                                               "Checking File ----=> " + name,
                                               "Checking CRC -----=> FAIL", kMoved})))
        << result.err;
    // One line per failing member, as the design logs them.
    const std::string logged = "        " + name + " Failed CRC Check!\r\n";
    const std::string log = CallerLog();
    EXPECT_FALSE(log.empty());
    for (size_t at = 0; at < log.size(); at += logged.size()) {
      EXPECT_EQ(log.substr(at, logged.size()), logged);
    }
    EXPECT_EQ(ListDirectory(upload_), Names{});
    EXPECT_EQ(ListDirectory(hold_), (Names{name, name + ".txt"}));  // the copy, its record
    for (const std::string& held : ListDirectory(hold_)) {
      RunProcess({"/bin/rm", "-f", hold_ + "/" + held}, {});
    }
  }
}

// Beside a clean ZIP: a bare EICAR.COM and an infected 7z. The ZIP-only
// door shows and checks the ZIP alone, as the classic door did; with
// archives the 7z is checked too (it fails its scan: ClamAV or Tarnove's
// unpacking finds the virus), and the plain file is left alone; with all,
// the plain file is scanned as it is and goes to the quarantine as well.
TEST_F(FormatsTest, WhatEachModeChecksBesideTheZips) {
  struct Case {
    const char* uploads;
    Names checked;  // the "Checking File" lines, in order
    Names left;     // what stays in the upload directory
  } cases[] = {
      {"", {"GAME.ZIP"}, {"EICAR.COM", "GAME.ZIP", "VIRUS.7Z"}},
      {"zip", {"GAME.ZIP"}, {"EICAR.COM", "GAME.ZIP", "VIRUS.7Z"}},
      {"archives", {"VIRUS.7Z", "GAME.ZIP"}, {"EICAR.COM", "GAME.ZIP"}},
      {"all", {"VIRUS.7Z", "GAME.ZIP", "EICAR.COM"}, {"GAME.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.uploads ? c.uploads : "(not set)");
    MakeZip(upload_ + "/GAME.ZIP", {{.name = "game.exe", .content = "MZ game"}});
    WriteFile(upload_ + "/EICAR.COM", EicarTestString());
    const std::string work = root_ / "seven";
    MakeDirectories(work);
    WriteFile(work + "/EICAR.COM", EicarTestString());
    ASSERT_EQ(RunProcess({"/usr/bin/7zz", "a", "-bd", upload_ + "/VIRUS.7Z", "EICAR.COM"},
                         {.cwd = work, .env = {"PATH=/usr/bin:/bin"}})
                  .status,
              0);
    WriteFile(node_dir_ + "/CALLERS.TMP", "");

    ProcessResult result = Run(c.uploads);
    size_t at = 0;
    for (const std::string& name : c.checked) {
      at = result.out.find("Checking File ----=> " + name, at);
      EXPECT_NE(at, std::string::npos) << name << "\n" << result.out;
    }
    EXPECT_EQ(result.out.find("Checking File ----=> README"), std::string::npos);
    const bool zip_only = c.checked.size() == 1;
    EXPECT_EQ(result.out.find("File Detected ----=> EICAR.COM") != std::string::npos,
              std::string(c.uploads) == "all");
    EXPECT_EQ(result.out.find("Virus Detected!!!") != std::string::npos, !zip_only) << result.out;
    if (!zip_only) {
      EXPECT_NE(CallerLog().find("        VIRUS.7Z Virus Detected!!!\r\n"), std::string::npos)
          << CallerLog();
      EXPECT_NE(result.out.find("Remove BBS Ads ---=> DONE"), std::string::npos);  // the ZIP
    }
    if (std::string(c.uploads) == "all") {
      EXPECT_NE(CallerLog().find("        EICAR.COM Virus Detected!!!\r\n        Found "
                                 "Test.EICAR.UNOFFICIAL in TARNOVE\\EICAR.COM\r\n"),
                std::string::npos)
          << CallerLog();
    }
    EXPECT_EQ(ListDirectory(upload_), c.left);
    for (const std::string& name : ListDirectory(upload_)) {
      RunProcess({"/bin/rm", "-f", upload_ + "/" + name}, {});
    }
    for (const std::string& name : ListDirectory(hold_)) {
      RunProcess({"/bin/rm", "-f", hold_ + "/" + name}, {});
    }
  }
}

// No ZIP at all, only a bare EICAR.COM and an infected 7z: the ZIP-only
// door says "No ZIP files found" as the classic door did and leaves both;
// with archives the 7z goes to the quarantine, with all both do.
TEST_F(FormatsTest, NoZipButAVirusBesideIt) {
  struct Case {
    const char* uploads;
    Names left;
  } cases[] = {{"", {"EICAR.COM", "VIRUS.7Z"}}, {"archives", {"EICAR.COM"}}, {"all", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.uploads ? c.uploads : "(not set)");
    WriteFile(upload_ + "/EICAR.COM", EicarTestString());
    const std::string work = root_ / "seven";
    MakeDirectories(work);
    WriteFile(work + "/EICAR.COM", EicarTestString());
    RunProcess({"/bin/rm", "-f", upload_ + "/VIRUS.7Z"}, {});
    ASSERT_EQ(RunProcess({"/usr/bin/7zz", "a", "-bd", upload_ + "/VIRUS.7Z", "EICAR.COM"},
                         {.cwd = work, .env = {"PATH=/usr/bin:/bin"}})
                  .status,
              0);
    ProcessResult result = Run(c.uploads);
    if (!*c.uploads) {
      EXPECT_EQ(result.out, Echo(Concat(kTitle, {"No ZIP files found"})));
    } else {
      EXPECT_EQ(result.out.find("No ZIP files found"), std::string::npos);
      EXPECT_NE(result.out.find("Checking File ----=> VIRUS.7Z\n\rChecking CRC -----=> PASS\n\r"
                                "Virus Scan -------=> Virus Detected!!!"),
                std::string::npos)
          << result.out;
    }
    EXPECT_EQ(ListDirectory(upload_), c.left);
    for (const std::string& name : ListDirectory(upload_)) {
      RunProcess({"/bin/rm", "-f", upload_ + "/" + name}, {});
    }
    for (const std::string& name : ListDirectory(hold_)) {
      RunProcess({"/bin/rm", "-f", hold_ + "/" + name}, {});
    }
  }
}

// Nothing to check: each mode says so in its own words, in red.
TEST_F(FormatsTest, EachModeSaysWhenThereIsNothingToCheck) {
  WriteFile(upload_ + "/README.TXT", kContent);
  struct Case {
    const char* uploads;
    const char* line;
  } cases[] = {{"", "No ZIP files found"}, {"archives", "No archives found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uploads);
    EXPECT_EQ(Run(c.uploads).out, Echo(Concat(kTitle, {c.line})));
  }
  RunProcess({"/bin/rm", "-f", upload_ + "/README.TXT"}, {});
  EXPECT_EQ(Run("all").out, Echo(Concat(kTitle, {"No files found"})));
}

}  // namespace
}  // namespace tarnove::e2e
