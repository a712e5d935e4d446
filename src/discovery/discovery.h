// Finding the ZIP archives of a directory through the interpreter's DIR.
#ifndef TARNOVE_DISCOVERY_DISCOVERY_H_
#define TARNOVE_DISCOVERY_DISCOVERY_H_

#include <string>
#include <vector>

#include "state/run_state.h"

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

}  // namespace tarnove

#endif  // TARNOVE_DISCOVERY_DISCOVERY_H_
