// SPDX-License-Identifier: GPL-2.0-or-later
#include "discovery/discovery.h"

#include <algorithm>

#include "caller/status_display.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/fatal.h"
#include "state/door_files.h"
#include "text/text.h"

namespace tarnove {

namespace {

// DIR puts the name in columns 1-8 and the extension in 10-12; what
// follows (size, date, time) is of no interest here.
constexpr size_t kEntryColumns = 12;
// ParseListing cuts only the name by this width; the extension is the last three characters of the
// 12 kept.
constexpr size_t kNameColumns = 8;

}  // namespace

void ListDirectory(RunState& s, const std::string& directory) {
  const bool ran = RunCommand(s, ListDirectoryCommand(s, directory));
  if (!ran && directory.empty()) {
    Fatal(s.platform.screen, s.platform.process, "Illegal function call",
          "the directory listing ran past its time bound");
  }
  // Opened at once, so that a listing that is missing ends the run before
  // anything else is read.
  TextFileReader listing(s, s.temporary.ListingFile);
}

// Consumes the listing: ListDirectory or some other writer has to fill ListingFile again before a
// second call.
std::vector<std::string> ParseListing(RunState& s) {
  std::vector<std::string> archives;
  {
    // The inner block ends the reader's life before DeleteFile removes the file it reads.
    TextFileReader reader(s, s.temporary.ListingFile);
    while (reader.HasLine()) {
      const std::string kept = Left(reader.ReadLine(), kEntryColumns);
      // The length test comes first because size() - 3 would wrap around on a shorter line and
      // compare would throw. The match is case-sensitive.
      if (kept.size() < 3 || kept.compare(kept.size() - 3, 3, "ZIP") != 0) continue;
      // "TEST     ZIP" gives "TEST" from its first 8 columns, then "." and "ZIP".
      archives.push_back(Trim(Left(kept, kNameColumns)) + "." + kept.substr(kept.size() - 3));
    }
  }
  DeleteFile(s, s.temporary.ListingFile);
  return archives;
}

std::vector<std::string> QueueArchives(RunState& s) {
  std::vector<std::string> queue = ParseListing(s);
  for (const std::string& name : queue) {
    ShowLine(s, "File Detected ----=> ", LineColour::White, 0);
    ShowLine(s, name, LineColour::Green, 1);
  }
  return queue;
}

std::optional<std::vector<IdentifiedFile>> IdentifyFiles(RunState& s, const std::string& files) {
  const bool ran = RunCommand(s, IdentifyFilesCommand(s, files));
  // A command that wrote nothing may leave no file; with this the report reads as empty and gives
  // nullopt instead of ending the run.
  TouchFile(s, s.temporary.ListingFile);
  std::vector<IdentifiedFile> identified;
  bool ended = false;
  {
    TextFileReader reader(s, s.temporary.ListingFile);
    while (reader.HasLine()) {
      const std::string line = reader.ReadLine();
      if (IsIdentifiedEndLine(line)) {
        ended = true;
      } else if (std::optional<IdentifiedFile> file = ParseIdentifiedLine(line)) {
        identified.push_back(*file);
      }
    }
  }
  DeleteFile(s, s.temporary.ListingFile);
  // Both are required: a report with its end line is still dropped when the command failed. The
  // file is gone by now either way.
  if (!ran || !ended) return std::nullopt;
  return identified;
}

std::optional<UploadRoute> RouteFor(const std::string& name, const std::string& kind,
                                    UploadsMode mode) {
  // A bare ".ZIP" is 4 characters long and does not count; at least one character must precede the
  // extension.
  const bool zip_name = name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0;
  if (kind == kNoArchiveKind) {
    if (zip_name) return UploadRoute::kZip;
    if (mode == UploadsMode::kAll) return UploadRoute::kPlainFile;
    return std::nullopt;
  }
  // Name and content must agree: SETUP.EXE of kind "ZIP" and GAME.ZIP of kind "7z" both fall
  // through to kArchive.
  if (kind == "ZIP" && zip_name) return UploadRoute::kZip;
  return UploadRoute::kArchive;
}

std::optional<std::vector<std::string>> QueueUploads(RunState& s) {
  // Must precede IdentifyFiles, which writes its report over the same ListingFile.
  const std::vector<std::string> zip_entries = ParseListing(s);
  std::optional<std::vector<IdentifiedFile>> files = IdentifyFiles(s, "*.*");
  if (!files) return std::nullopt;
  std::vector<std::string> queue;
  // Cleared only once the report is known to be whole, so a nullopt return leaves the earlier
  // routes in place.
  s.upload_routes.clear();
  for (const IdentifiedFile& file : *files) {
    std::optional<UploadRoute> route = RouteFor(file.name, file.kind, s.settings.uploads);
    if (!route) continue;
    queue.push_back(file.name);
    // ZIPs get no entry, so a queued name missing from upload_routes stands for a ZIP.
    if (*route != UploadRoute::kZip) s.upload_routes[file.name] = *route;
  }
  // A directory named like a ZIP is listed by DIR and named by no
  // identification; it is queued as the ZIP archives alone would queue it.
  for (const std::string& name : zip_entries) {
    if (std::find(queue.begin(), queue.end(), name) == queue.end()) queue.push_back(name);
  }
  for (const std::string& name : queue) {
    ShowLine(s, "File Detected ----=> ", LineColour::White, 0);
    ShowLine(s, name, LineColour::Green, 1);
  }
  return queue;
}

}  // namespace tarnove
