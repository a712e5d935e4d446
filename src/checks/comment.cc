// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks/comment.h"

#include <cstdint>
#include <optional>
#include <string>

#include "caller/status_display.h"
#include "checks/time_bound.h"
#include "checks/upload_identity.h"
#include "external/command_lines.h"
#include "external/run_command.h"
#include "platform/file_system.h"

namespace tarnove {

namespace {

// PKZIP -z's reading of its input: at most this many bytes, and a final
// Ctrl-Z dropped from a comment that fits.
constexpr size_t kMaxComment = 0xffff;
constexpr char kCtrlZ = 0x1a;
constexpr size_t kEndRecordSize = 22;
constexpr char kEndSignature[] = "PK\x05\x06";

// The comment PKZIP -z would give the archive; nullopt when the comment
// file cannot be read, which PKZIP is left to find and report.
std::optional<std::string> BoardComment(RunState& s) {
  FileStamp stamp;
  int error = 0;
  std::optional<std::string> text =
      s.platform.files.ReadPart(s.settings.CommentFile, kMaxComment + 1, false, &stamp, &error);
  if (!text) return std::nullopt;
  if (text->size() > kMaxComment) {
    text->resize(kMaxComment);
  } else if (!text->empty() && text->back() == kCtrlZ) {
    text->pop_back();
  }
  return text;
}

// True when the upload already ends with an end record carrying exactly
// the board's comment, so that PKZIP -z would leave it as it is. Asked
// only once the archive passed the integrity test, which takes a ZIP only
// when one end record reaches the end of its content, and none stands in
// its comment: a record found with the comment running to the file's last
// byte is that one. The bytes are read through one opening whose stamp
// must be the upload's, so they are the tested file's.
bool CommentIsTheBoards(RunState& s) {
  std::optional<std::string> comment = BoardComment(s);
  if (!comment) return false;
  const size_t tail_size = kEndRecordSize + comment->size();
  FileStamp stamp;
  int error = 0;
  std::optional<std::string> tail =
      s.platform.files.ReadPart(s.archive.CurrentArchive, tail_size, true, &stamp, &error);
  if (!tail || tail->size() != tail_size) return false;
  if (s.archive.identity && stamp != *s.archive.identity) return false;
  const auto length = static_cast<uint16_t>(static_cast<unsigned char>((*tail)[20]) |
                                            static_cast<unsigned char>((*tail)[21]) << 8);
  return tail->compare(0, 4, kEndSignature) == 0 && length == comment->size() &&
         tail->compare(kEndRecordSize, std::string::npos, *comment) == 0;
}

}  // namespace

void ReplaceComment(RunState& s) {
  if (s.settings.CommentFile.empty()) return;
  ShowLine(s, "Remove Comments --=> ", LineColour::White, 0);
  if (s.archive.route != UploadRoute::kZip) {
    ShowLine(s, "ZIP only", LineColour::Yellow, 1);
    return;
  }
  // Most uploads carry the board's comment from an earlier run or board;
  // PKZIP -z would read the archive only to leave it so.
  if (!CommentIsTheBoards(s)) {
    if (!ReplaceUpload(s, ReplaceCommentCommand(s))) return;
    if (FailIfCommandTimedOut(s, kCommentStep)) return;
  }
  ShowLine(s, "DONE", LineColour::Green, 1);
}

}  // namespace tarnove
