// SPDX-License-Identifier: GPL-2.0-or-later
// Replacing the archive comment with the sysop's comment file.
#ifndef TARNOVE_CHECKS_COMMENT_H_
#define TARNOVE_CHECKS_COMMENT_H_

#include "state/run_state.h"

namespace tarnove {

// Does nothing when CommentFile is empty; otherwise runs "PKZIP -z" with the
// comment file as standard input and shows "DONE"; an archive of another
// kind is left as it is, its heading followed by "ZIP only" in yellow.
void ReplaceComment(RunState& s);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_COMMENT_H_
