// Placeholder until the comment replacement is built.
#include "checks/comment.h"

namespace tarnove {

void ReplaceComment(RunState&) {}

}  // namespace tarnove
