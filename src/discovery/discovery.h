// SPDX-License-Identifier: GPL-2.0-or-later
// Finding the ZIP archives of a directory through the interpreter's DIR,
// and, when the door checks more than ZIPs, every upload by its content.
#ifndef TARNOVE_DISCOVERY_DISCOVERY_H_
#define TARNOVE_DISCOVERY_DISCOVERY_H_

#include <optional>
#include <string>
#include <vector>

#include "state/run_state.h"
#include "util/identify_report.h"

namespace tarnove {

// Lists `directory` ("" for the current one) into ListingFile: "DIR " +
// directory + " > " + ListingFile. A listing file that the interpreter did
// not write ends the run, and so does a listing of the current directory
// stopped at its time bound: the uploads it missed would go unchecked.
void ListDirectory(RunState& s, const std::string& directory);

// Reads ListingFile and deletes it. Returns its ZIP entries, in the order
// of the listing: every line whose first 12 characters (all of a shorter
// line) end in "ZIP" gives the name of its characters 1 to 8, trimmed,
// "." and "ZIP".
std::vector<std::string> ParseListing(RunState& s);

// ParseListing for the run's queue: each archive is shown as it is
// queued, "File Detected ----=> " in white and its name in green on one
// line.
std::vector<std::string> QueueArchives(RunState& s);

// Runs "UNPACK -i " + files + " > " + ListingFile, reads the report and
// deletes it: the kind of every file it names, in its order. nullopt when
// the report has no end line, so that nothing can be told by content (the
// command did not run, or ran past its time bound).
std::optional<std::vector<IdentifiedFile>> IdentifyFiles(RunState& s, const std::string& files);

// How the upload `name` of kind `kind` (as IdentifyFiles names it) is
// checked under `mode`; nullopt when it is left alone. A ZIP archive named
// .ZIP is a ZIP, and so is a file of that name that is no archive at all,
// as it is when ZIP archives alone are checked (it fails their test);
// every other archive kind, a ZIP under another name (a self-extractor)
// included, and a file that could not be read, is checked as an archive
// of another kind; a file that is no archive is scanned as it is under
// UploadsMode::kAll and left alone otherwise.
std::optional<UploadRoute> RouteFor(const std::string& name, const std::string& kind,
                                    UploadsMode mode);

// The run's queue when more than ZIP archives are checked: reads the
// listing of the current directory as ParseListing does, then identifies
// every file of the directory by content ("UNPACK -i *.*") and queues
// those that RouteFor does not leave alone, in the listing's order, each
// shown as QueueArchives shows it; the routes of those that are no ZIP go
// into s.upload_routes. A ZIP entry of the listing that the identification
// does not name is queued as a ZIP. nullopt, with nothing shown, when
// nothing can be told by content.
std::optional<std::vector<std::string>> QueueUploads(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_DISCOVERY_DISCOVERY_H_
