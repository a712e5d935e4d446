// SPDX-License-Identifier: GPL-2.0-or-later
// One archive of every kind the door reads besides ZIP, for the tests that
// run the built programs: made by the Debian tool that writes the kind,
// or, where none does (RAR, LHA), the public sample committed beside the
// kind's reader. Each holds one member the test knows the bytes of, so a
// signature of that member (MemberSignature) is found only when the
// archive is really unpacked.
#ifndef TARNOVE_TESTING_SAMPLE_ARCHIVES_H_
#define TARNOVE_TESTING_SAMPLE_ARCHIVES_H_

#include <string>
#include <vector>

namespace tarnove::e2e {

struct SampleArchive {
  std::string kind;            // as UNPACK names it: "ARJ", "7z", "gzip"...
  std::string file;            // the archive's file name: "SAMPLE.ARJ"
  std::string member;          // the member's DOS name, as UNPACK -t shows it
  std::string member_content;  // its bytes
  // Where a byte of the archive turned over makes every tester fail it:
  // inside the member's packed data, or for tar (which keeps no CRC of
  // the data) in its header.
  size_t flip_offset = 0;
};

// The kinds, in the order the samples are made: ARJ, ARC, 7z, CAB, tar,
// gzip (a .tar.gz), bzip2, xz, Zstandard, LZMA (xz --format=lzma), LHA,
// RAR (RAR 2.9 and RAR 5).
std::vector<std::string> SampleKinds();

// Writes the sample of `kind` into `dir` (which exists) and says what it
// holds. Tool-made samples hold `content` as MEMBER.TXT, packed (the
// bytes should not pack to themselves, so the member is not found in the
// archive's own bytes); the committed ones hold what they hold.
SampleArchive MakeSampleArchive(const std::string& kind, const std::string& dir,
                                const std::string& content);

// A ClamAV signature database member.hdb in `dir` (made when missing):
// one line naming `content` (its MD5 and size) "Test.Member".
void WriteMemberSignature(const std::string& dir, const std::string& content);

// Writes a copy of `path` with the byte at `offset` inverted to `copy`.
void WriteFlipped(const std::string& path, size_t offset, const std::string& copy);

}  // namespace tarnove::e2e

#endif  // TARNOVE_TESTING_SAMPLE_ARCHIVES_H_
