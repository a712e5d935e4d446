// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/advertisements.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "caller/activity_log.h"
#include "caller/status_display.h"
#include "checks/date_check.h"
#include "checks/time_bound.h"
#include "checks/upload_identity.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

namespace {

// The archiver names no outcome the door reads, so the archive is listed
// once more after the deletions: an entry is gone when the listing shows
// members and none of them is the entry. A listing without members (the
// lister did not run, or the archive cannot be read) proves nothing.
std::vector<std::string> EntriesGone(RunState& s, const std::vector<std::string>& deleted) {
  const bool ran = RunCommand(s, ListArchiveCommand(s));
  TouchFile(s, s.temporary.DateListFile);
  bool members_listed = false;
  std::vector<std::string> listed;
  {
    TextFileReader listing(s, s.temporary.DateListFile);
    while (listing.HasLine()) {
      const std::string line = listing.ReadLine();
      if (!IsMemberLine(line)) continue;
      members_listed = true;
      listed.push_back(UpperCase(Trim(Mid(line, 62, line.size()))));
    }
  }
  // Nothing changes the archive before the date check: it reads this
  // listing, when it is whole, rather than take the same one again.
  if (ran && members_listed && !s.archive.command_timed_out && !s.archive.report_not_written &&
      !s.out_of_room) {
    s.archive.dates_listed = true;
  } else {
    DeleteFile(s, s.temporary.DateListFile);
  }
  std::vector<std::string> gone;
  if (!members_listed) return gone;
  for (const std::string& entry : deleted) {
    if (std::find(listed.begin(), listed.end(), entry) == listed.end()) gone.push_back(entry);
  }
  return gone;
}

}  // namespace

void RemoveAdvertisements(RunState& s) {
  ShowLine(s, "Remove BBS Ads ---=> ", LineColour::White, 0);
  if (s.archive.route != UploadRoute::kZip) {
    // PKZIP edits ZIP archives only; no other kind is rewritten.
    ShowLine(s, "ZIP only", LineColour::Yellow, 1);
    return;
  }
  // A name on two lines is deleted twice but removed, and logged, once.
  std::vector<std::string> deleted;
  const std::optional<FileStamp> before = s.archive.identity;
  {
    TextFileReader members(s, s.temporary.MemberListFile);
    while (members.HasLine()) {
      const std::string member = UpperCase(Trim(members.ReadLine()));
      if (member.empty()) continue;
      const int ad_count = s.settings.AdCount;
      for (int i = 1; i <= ad_count && i < static_cast<int>(s.settings.AdList.size()); ++i) {
        const std::string entry = s.settings.AdList[static_cast<size_t>(i)];
        if (entry != member) continue;
        if (!ReplaceUpload(s, DeleteMemberCommand(s, entry))) return;
        if (std::find(deleted.begin(), deleted.end(), entry) == deleted.end()) {
          deleted.push_back(entry);
        }
        break;
      }
    }
  }
  // PKZIP -d replaces the archive by a new file when it removes a member,
  // and leaves it when it removes none: an upload that is still the file
  // it was has lost nothing, and needs no listing to prove it.
  const bool unchanged = before && s.archive.identity == before;
  if (!deleted.empty() && !unchanged) {
    for (const std::string& entry : EntriesGone(s, deleted)) {
      LogLine(s, entry + " Removed From " + s.archive.CurrentArchive);
    }
  }
  if (FailIfCommandTimedOut(s, kAdvertisementStep)) return;
  ShowLine(s, "DONE", LineColour::Green, 1);
}

}  // namespace tarnove
