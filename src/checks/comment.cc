#include "checks/comment.h"

#include "caller/status_display.h"
#include "checks/time_bound.h"
#include "checks/upload_identity.h"
#include "external/command_lines.h"
#include "external/run_command.h"

namespace tarnove {

void ReplaceComment(RunState& s) {
  if (s.settings.CommentFile.empty()) return;
  ShowLine(s, "Remove Comments --=> ", LineColour::White, 0);
  if (s.archive.route != UploadRoute::kZip) {
    ShowLine(s, "ZIP only", LineColour::Yellow, 1);
    return;
  }
  if (!ReplaceUpload(s, ReplaceCommentCommand(s))) return;
  if (FailIfCommandTimedOut(s, kCommentStep)) return;
  ShowLine(s, "DONE", LineColour::Green, 1);
}

}  // namespace tarnove
