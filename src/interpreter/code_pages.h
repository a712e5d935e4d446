// SPDX-License-Identifier: GPL-2.0-or-later
// The pages of a process's code and read-only data, mapped into a process
// forked from it ahead of need. fork() copies no page table entries of a
// file mapping the parent never wrote to, so every forked command would
// otherwise fault in, page by page, the code of tarnove-cmd, the archive
// module and the C library as it first runs it: most of what a short
// command costs. A process waiting for its line maps them in one call per
// mapping instead, before the line comes.
#ifndef TARNOVE_INTERPRETER_CODE_PAGES_H_
#define TARNOVE_INTERPRETER_CODE_PAGES_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnove {

class CodePages {
 public:
  struct Range {
    uintptr_t start;
    uintptr_t end;
  };

  // The file mappings of the calling process that are not writable, read
  // from /proc/self/maps; none when it cannot be read.
  static CodePages OfThisProcess();

  // The same from the text of a maps file: every line whose permissions
  // begin "r" with no "w" and whose path is a file (not "[vdso]" and the
  // like, not anonymous). Lines that do not read as such are skipped.
  static CodePages FromMaps(std::string_view maps);

  // Maps every page of the ranges in (MADV_POPULATE_READ); a range that
  // cannot be (a kernel before 5.14, a mapping gone) is left to fault in.
  void MapIn() const;

  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_CODE_PAGES_H_
