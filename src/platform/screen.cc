// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/screen.h"

#include <unistd.h>

#include "util/file_io.h"

namespace tarnove {

void ColumnScreen::Clear() {
  ClearCells();
  column_ = 0;
}

void ColumnScreen::Write(std::string_view text) {
  if (column_ > 0 && text.size() > static_cast<size_t>(kScreenColumns - column_)) EndLine();
  while (!text.empty()) {
    size_t room = kScreenColumns - column_;
    std::string_view piece = text.substr(0, room);
    PutText(piece);
    column_ += static_cast<int>(piece.size());
    text.remove_prefix(piece.size());
    if (column_ == kScreenColumns) EndLine();
  }
}

void ColumnScreen::EndLine() {
  PutLineEnd();
  column_ = 0;
}

namespace {

// PC colour order (blue before red) into ANSI order (red before blue).
int AnsiColour(int pc_colour) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pc_colour & 7];
}

// A failed write means the screen is gone; nothing useful is left to do
// about it.
void Show(int fd, std::string_view bytes) { WriteAll(fd, bytes); }

}  // namespace

void TerminalScreen::SetColours(int foreground, int background) {
  std::string sequence = "\x1b[" + std::to_string(foreground >= 8 ? 90 + AnsiColour(foreground)
                                                                  : 30 + AnsiColour(foreground));
  if (background >= 0) sequence += ";" + std::to_string(40 + AnsiColour(background));
  Send(sequence + "m");
}

void TerminalScreen::Restore() { Send("\x1b[0m"); }

void TerminalScreen::ClearCells() { Send("\x1b[2J\x1b[H"); }

void TerminalScreen::PutText(std::string_view text) {
  // The PC screen shows control bytes as glyphs; a terminal would act on
  // them, so they are made visible instead.
  std::string shown(text);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  Send(shown);
}

void TerminalScreen::PutLineEnd() { Send("\r\n"); }

void TerminalScreen::Send(std::string_view bytes) { Show(fd_, bytes); }

void TranscriptScreen::Write(std::string_view text) { Show(fd_, text); }

void TranscriptScreen::EndLine() { Show(fd_, "\n"); }

std::unique_ptr<Screen> MakeHostScreen(int fd) {
  if (::isatty(fd)) return std::make_unique<TerminalScreen>(fd);
  return std::make_unique<TranscriptScreen>(fd);
}

void MemoryScreen::SetColours(int foreground, int background) {
  foreground_ = foreground;
  if (background >= 0) background_ = background;
}

std::vector<std::string> MemoryScreen::Lines() const {
  std::vector<std::string> lines;
  for (const auto& row : rows_) {
    std::string line;
    for (const Cell& cell : row) line += cell.c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

int MemoryScreen::ColourAt(size_t row, size_t column) const {
  if (row >= rows_.size() || column >= rows_[row].size()) return kLightGrey;
  return rows_[row][column].foreground;
}

void MemoryScreen::ClearCells() {
  rows_.assign(1, {});
  ++clear_count_;
  history_ += '\f';
}

void MemoryScreen::PutText(std::string_view text) {
  for (char c : text) rows_.back().push_back({c, foreground_});
  history_ += text;
}

void MemoryScreen::PutLineEnd() {
  rows_.emplace_back();
  history_ += '\n';
}

}  // namespace tarnove
