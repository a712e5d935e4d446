// SPDX-License-Identifier: GPL-2.0-or-later
// Removing the sysop's listed advertisement files from an archive.
#ifndef TARNOVE_CHECKS_ADVERTISEMENTS_H_
#define TARNOVE_CHECKS_ADVERTISEMENTS_H_

#include "state/run_state.h"

namespace tarnove {

// Deletes every member named in MemberListFile that equals an AdList entry.
// After the deletions the archive is listed once ("PKUNZIP -v" into
// DateListFile, deleted again): a removal is logged only when that listing
// shows members and the entry is not among them, once per entry, in the
// order deleted. Never fails the archive. An archive of another kind keeps
// its members: the heading is followed by "ZIP only" in yellow.
void RemoveAdvertisements(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_ADVERTISEMENTS_H_
