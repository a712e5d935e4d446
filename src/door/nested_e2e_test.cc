// SPDX-License-Identifier: GPL-2.0-or-later
// What any extractor would unpack of an upload, the scanner sees: the
// built door with the real tarnove-cmd and a ClamAV engine on signatures
// the test writes, on uploads whose payload sits in an archive of another
// kind nested inside, in the stub or the comment, or in a nested archive
// that cannot be unpacked. The caller is on the door's standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/testing/archive_fixture.h"
#include "archiver/testing/nested_kinds.h"
#include "testing/e2e.h"

namespace tarnove::e2e {
namespace {

using Names = std::vector<std::string>;

constexpr char kMoved[] = "File Has been moved for Sysop Examination!!";
constexpr char kPayload[] = "TARNOVE-NESTED-PAYLOAD-91C4";

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Text around the payload, so that packers pack it with the rest.
std::string PayloadText() {
  return testing_support::TextBytes(3000, 11) + kPayload + testing_support::TextBytes(3000, 12);
}

// A board with a caller on node 1 and body signatures of the payload, of
// the RAR sample's member and of the EICAR test string wherever it stands.
class NestedScanTest : public testing::Test {
 protected:
  NestedScanTest() {
    for (const std::string& dir : {config_dir_, node_dir_, upload_, hold_, scratch_}) {
      MakeDirectories(dir);
    }
    WriteEicarDatabase(signatures_);
    WriteFile(signatures_ + "/body.ndb",
              "Test.Payload:0:*:" + Hex(kPayload) +
                  "\nTest.RarMember:0:*:" + Hex(testing_support::RarMemberBytes()) +
                  "\nTest.EICAR.Body:0:*:" + Hex(EicarTestString()) + "\n");
    WriteFile(config_dir_ + "/TARNOVE.CFG",
              "Tarnove\r\nfor\r\nthe\r\nboard\r\n\r\n" + hold_ + "\r\n92\r\n\r\nad.txt\r\n");
    WriteFile(node_dir_ + "/DOOR.SYS", DoorSysForNode1("NG"));
  }

  // With `comspec`, that program is the door's interpreter.
  ProcessResult Run(const std::string& comspec = "") {
    Names door_env = DoorEnvironment({"PATHTARNOVE=" + config_dir_ + ";",
                                      "TARNOVE_CLAMAV_DB=" + signatures_, "TARNOVE_COM1=stdio"});
    for (std::string& entry : door_env) {
      if (!comspec.empty() && entry.starts_with("COMSPEC=")) entry = "COMSPEC=" + comspec;
    }
    ProcessResult result = RunProcess({TarnoveBinary(), node_dir_ + "/DOOR.SYS"},
                                      {.cwd = upload_, .env = door_env, .timeout_seconds = 120});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }

  std::string CallerLog() const { return ReadFile(node_dir_ + "/CALLERS.TMP"); }

  // The whole run of one archive that the virus scan fails with `found`:
  // what the caller sees, the log, the quarantine.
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
  }

  void Reset() {
    for (const std::string& dir : {hold_, upload_}) {
      std::filesystem::remove_all(dir);
      MakeDirectories(dir);
    }
    WriteFile(node_dir_ + "/CALLERS.TMP", "");
  }

  TempDir root_;
  const std::string config_dir_ = root_ / "bbs";
  const std::string node_dir_ = root_ / "node1";
  const std::string upload_ = root_ / "upload";
  const std::string hold_ = root_ / "hold";
  const std::string signatures_ = root_ / "signatures";
  const std::string scratch_ = root_ / "scratch";
};

// A payload in a member of an archive of any kind inside the upload is
// found in the member PKUNZIP wrote (Debian's ClamAV cannot read ARC, ZOO
// or RAR, nor Zstandard, so there only our unpacking finds it), whatever
// the nested archive's name: a ZIP named .DAT, an xz stream named .LZMA.
TEST_F(NestedScanTest, AMemberOfANestedArchiveOfAnyKindIsFound) {
  for (const testing_support::KindSample& sample : testing_support::KindSamples()) {
    SCOPED_TRACE(sample.kind);
    Reset();
    testing_support::WriteZip(
        upload_ + "/UP.ZIP",
        {{"README.TXT", "readme"},
         {sample.file, testing_support::ArchiveOfKind(sample, PayloadText(), scratch_)}});
    std::string member = sample.member;
    for (char& c : member) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ExpectVirusDetected(Run(), "UP.ZIP", "Found Test.Payload.UNOFFICIAL in TARNOVE\\" + member);
  }
  SCOPED_TRACE("RAR");
  Reset();
  testing_support::WriteZip(upload_ + "/UP.ZIP", {{"OLD.RAR", testing_support::RarSample()}});
  ExpectVirusDetected(Run(), "UP.ZIP", "Found Test.RarMember.UNOFFICIAL in TARNOVE\\LIBARC~1.HTM");
}

// A stream is a tar's members only when the tar accounts for all of its
// content; else it is one member, its content whole. 1 KB of zeros and
// then the test string, which libarchive read as an empty tar and left
// there (and ClamAV reads no Zstandard), is that member; so is an LZMA
// alone stream's content (ClamAV reads no .lzma either).
TEST_F(NestedScanTest, AStreamsWholeContentIsScanned) {
  WriteFile(scratch_ + "/zeros.bin", std::string(1024, '\0') + EicarTestString());
  WriteFile(scratch_ + "/EVIL.COM", EicarTestString());
  for (const Names& argv : {Names{"/usr/bin/zstd", "-q", "zeros.bin", "-o", "ZEROS.ZST"},
                            Names{"/usr/bin/xz", "--format=lzma", "-k", "EVIL.COM"}}) {
    ProcessResult packed = RunProcess(argv, {.cwd = scratch_, .env = DoorEnvironment()});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  }
  struct Case {
    const char* name;
    std::string nested;
  } cases[] = {
      {"1 KB of zeros, then the test string, in Zstandard", ReadFile(scratch_ + "/ZEROS.ZST")},
      {"the test string in LZMA alone", ReadFile(scratch_ + "/EVIL.COM.lzma")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    MakeZip(upload_ + "/UP.ZIP",
            {{.name = "README.TXT", .content = "readme"}, {.name = "IN.DAT", .content = c.nested}});
    ExpectVirusDetected(Run(), "UP.ZIP", "Found Test.EICAR.Body.UNOFFICIAL in TARNOVE\\IN");
  }
}

// The upload's own bytes are scanned raw: the test string in its comment,
// or in the stub of a self-extractor before the archive, is found in the
// upload, though no extractor writes either out.
TEST_F(NestedScanTest, TheStubAndTheCommentAreScanned) {
  MakeZip(upload_ + "/COMMENT.ZIP", {{.name = "readme.txt", .content = "clean"}},
          EicarTestString());
  ExpectVirusDetected(Run(), "COMMENT.ZIP", "Found Test.EICAR.Body.UNOFFICIAL in COMMENT.ZIP");

  Reset();
  MakeZip(scratch_ + "/inner.zip", {{.name = "readme.txt", .content = "clean"}});
  const std::string stub =
      "MZ" + std::string(126, '\0') + EicarTestString() + std::string(100, '\0');
  WriteFile(upload_ + "/SFX.ZIP", stub + ReadFile(scratch_ + "/inner.zip"));
  ProcessResult adjusted = RunProcess({"/usr/bin/zip", "-qA", upload_ + "/SFX.ZIP"}, {});
  ASSERT_EQ(adjusted.status, 0) << adjusted.out << adjusted.err;
  ExpectVirusDetected(Run(), "SFX.ZIP", "Found Test.EICAR.Body.UNOFFICIAL in SFX.ZIP");
}

// Two central entries of one name: the reader refuses the directory before
// any member's data is read, so the data is a token.
std::string TwoOfOneName(uint16_t method, uint64_t declared) {
  testing_support::RawZip zip;
  for (int i = 0; i < 2; ++i) {
    testing_support::RawZip::Entry entry = testing_support::EntryFor("EVIL.COM", "data", false);
    entry.method = method;
    entry.uncompressed_size = declared;
    entry.offset = zip.AddMember(entry, "data");
    zip.AddCentral(entry);
  }
  return zip.Finish();
}

// A nested archive that cannot be unpacked completely fails the upload
// with the member, never passed to the engine whole as if scanned: ClamAV
// cannot read PPMd, and the directories of one name switched its size
// rule off.
TEST_F(NestedScanTest, ANestedArchiveThatCannotBeUnpackedFailsTheUpload) {
  WriteFile(scratch_ + "/EVIL.COM", EicarTestString());
  ProcessResult packed =
      RunProcess({"/usr/bin/7zz", "a", "-tzip", "-mm=PPMd", "-bd", "ppmd.zip", "EVIL.COM"},
                 {.cwd = scratch_, .env = DoorEnvironment()});
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  std::string deep = ReadFile(scratch_ + "/ppmd.zip");
  for (int level = 9; level >= 1; --level) {
    MakeZip(scratch_ + "/level.zip",
            {{.name = "N" + std::to_string(level) + ".ZIP", .content = deep}});
    deep = ReadFile(scratch_ + "/level.zip");
  }
  struct Case {
    const char* name;
    std::string nested;
    std::string found;
  } cases[] = {
      {"a member packed with PPMd", ReadFile(scratch_ + "/ppmd.zip"),
       "Found Scan.Failed.NotUnpacked (EVIL.COM) in TARNOVE\\IN.DAT"},
      {"two members of one name, LZMA", TwoOfOneName(14, 68),
       "Found Scan.Failed.NotUnpacked (holds two members of the same name) in TARNOVE\\IN.DAT"},
      {"two members of one name, xz", TwoOfOneName(95, 68),
       "Found Scan.Failed.NotUnpacked (holds two members of the same name) in TARNOVE\\IN.DAT"},
      {"two 110 MB members of one name", TwoOfOneName(8, uint64_t{110} << 20),
       "Found Scan.Failed.NotUnpacked (holds two members of the same name) in TARNOVE\\IN.DAT"},
      {"an ACE archive",
       std::string("\0\0\x1f\0\0\0\0**ACE**", 14) + testing_support::RandomBytes(300, 4),
       "Found Scan.Failed.NotUnpacked (is an ACE archive, which cannot be read) in "
       "TARNOVE\\IN.DAT"},
      {"more than eight deep", deep, "Found Scan.Failed.NotUnpacked (N8.ZIP) in TARNOVE\\N7.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    MakeZip(upload_ + "/UP.ZIP",
            {{.name = "README.TXT", .content = "readme"}, {.name = "IN.DAT", .content = c.nested}});
    ExpectVirusDetected(Run(), "UP.ZIP", c.found);
  }
}

// Nothing to scan is no virus: an archive of directories only passes. An
// upload whose files never reached the work directory (here PKUNZIP -o
// never ran) still fails.
TEST_F(NestedScanTest, AnArchiveOfDirectoriesOnlyPasses) {
  MakeDirectories(scratch_ + "/docs/empty");
  ProcessResult zipped = RunProcess({"/usr/bin/zip", "-qr", upload_ + "/DIRS.ZIP", "docs"},
                                    {.cwd = scratch_, .env = DoorEnvironment()});
  ASSERT_EQ(zipped.status, 0) << zipped.out << zipped.err;
  ProcessResult result = Run();
  EXPECT_NE(result.out.find("Checking CRC -----=> PASS\n\rVirus Scan -------=> PASS\n\r"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(CallerLog(), "");
  EXPECT_EQ(ListDirectory(upload_), Names{"DIRS.ZIP"});

  Reset();
  MakeZip(upload_ + "/UP.ZIP", {{.name = "readme.txt", .content = "clean"}});
  const std::string skip = root_ / "skip.sh";
  WriteFile(skip,
            "#!/bin/sh\n"
            "case \"$2\" in\n"
            "  PKUNZIP*-o*UP.ZIP*) exit 0 ;;\n"
            "esac\n"
            "exec \"" +
                InterpreterBinary() + "\" \"$@\"\n");
  ASSERT_EQ(::chmod(skip.c_str(), 0755), 0);
  ExpectVirusDetected(Run(skip), "UP.ZIP", "Found Scan.Failed.NothingScanned in TARNOVE\\");
}

}  // namespace
}  // namespace tarnove::e2e
