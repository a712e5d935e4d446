// SPDX-License-Identifier: GPL-2.0-or-later
// Archives of every kind the readers take, each holding one member, made
// the way a caller's archiver makes them: by the Debian tool that writes
// the kind, the test's own writers for ZOO and LHA (nothing in Debian
// writes them), a committed RAR of libarchive's tests where no tool can. Members
// are packed, not stored, so that their bytes do not stand raw in the
// archive for an engine to match.
#ifndef TARNOVE_ARCHIVER_TESTING_NESTED_KINDS_H_
#define TARNOVE_ARCHIVER_TESTING_NESTED_KINDS_H_

#include <string>
#include <vector>

namespace tarnove::testing_support {

struct KindSample {
  const char* kind;    // as "Searching KIND: " names it
  const char* file;    // the archive's name inside an upload
  const char* member;  // the name its member is unpacked under
};

// ZIP (named .DAT), ARJ, LHA (its MS-DOS header names the member in lower
// case), ARC, ZOO, 7z, CAB, tar.gz (read as gzip), Zstandard (.ZST), xz
// (named .LZMA), bzip2.
const std::vector<KindSample>& KindSamples();

// An archive of `sample.kind` whose one member, `sample.member`, holds
// `content`, made in the directory `scratch`. Throws std::runtime_error
// when the tool that writes the kind fails or is missing.
std::string ArchiveOfKind(const KindSample& sample, const std::string& content,
                          const std::string& scratch);

// libarchive's RAR 2.9 test archive (src/formats/libarchive/testdata):
// its member LibarchiveAddingTest.html (twice) and four others.
std::string RarSample();
// 32 bytes of LibarchiveAddingTest.html's text, which stand in neither
// archive raw (text: ClamAV matches an HTML file's text, not its tags).
std::string RarMemberBytes();

}  // namespace tarnove::testing_support

#endif  // TARNOVE_ARCHIVER_TESTING_NESTED_KINDS_H_
