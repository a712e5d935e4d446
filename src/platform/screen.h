// SPDX-License-Identifier: GPL-2.0-or-later
// The local text screen: 80 columns, 16 foreground colours.
#ifndef TARNOVE_PLATFORM_SCREEN_H_
#define TARNOVE_PLATFORM_SCREEN_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace tarnove {

constexpr int kScreenColumns = 80;
constexpr int kLightGrey = 7;
constexpr int kBlack = 0;

class Screen {
 public:
  virtual ~Screen() = default;
  // Clears the screen; the cursor goes to the top left corner.
  virtual void Clear() = 0;
  // Sets the colours of what is written next (16-colour numbers of the PC
  // text screen). A background of -1 leaves the background as it is.
  virtual void SetColours(int foreground, int background) = 0;
  // Writes text at the cursor without a line end.
  virtual void Write(std::string_view text) = 0;
  // Moves the cursor to the start of the next line.
  virtual void EndLine() = 0;
  // True for a plain transcript that is never cleared or coloured: the
  // status display then writes each new segment once instead of redrawing.
  virtual bool IsTranscript() const { return false; }
  // Gives the screen back as the run found it, at the end of a run: a
  // terminal gets its own default colours again. Nothing else changes.
  virtual void Restore() {}

  // Writes text followed by a line end, its control bytes escaped (a
  // plain line may name an upload, which may hold any byte).
  void WriteLine(std::string_view text) {
    Write(EscapeControlBytes(text));
    EndLine();
  }
};

// A screen that keeps the 80-column rule of the PC text screen: a text
// longer than the columns left on the cursor's line starts at the beginning
// of the next line, unless the cursor is already at the start of a line; a
// line that reaches column 80 goes on on the next line.
class ColumnScreen : public Screen {
 public:
  void Clear() final;
  void Write(std::string_view text) final;
  void EndLine() final;

 protected:
  virtual void ClearCells() = 0;
  virtual void PutText(std::string_view text) = 0;  // never past column 80
  virtual void PutLineEnd() = 0;
  int column() const { return column_; }

 private:
  int column_ = 0;  // 0-based column of the cursor
};

// A terminal: clears and colours with ANSI sequences.
class TerminalScreen : public ColumnScreen {
 public:
  explicit TerminalScreen(int fd) : fd_(fd) {}
  void SetColours(int foreground, int background) override;
  void Restore() override;  // "ESC [0m"

 protected:
  void ClearCells() override;
  void PutText(std::string_view text) override;
  void PutLineEnd() override;

 private:
  void Send(std::string_view bytes);
  int fd_;
};

// Plain text for a log that the BBS captures: no clearing, no colours.
class TranscriptScreen : public Screen {
 public:
  explicit TranscriptScreen(int fd) : fd_(fd) {}
  void Clear() override {}
  void SetColours(int, int) override {}
  void Write(std::string_view text) override;
  void EndLine() override;
  bool IsTranscript() const override { return true; }

 private:
  int fd_;
};

// A terminal screen when `fd` is a terminal, a transcript otherwise.
std::unique_ptr<Screen> MakeHostScreen(int fd);

// An in-memory 80-column screen that records what a person would see.
class MemoryScreen : public ColumnScreen {
 public:
  struct Cell {
    char c = ' ';
    int foreground = kLightGrey;
  };
  void SetColours(int foreground, int background) override;
  void Restore() override { ++restore_count_; }
  int restore_count() const { return restore_count_; }

  // The rows on the screen now, trailing blanks removed.
  std::vector<std::string> Lines() const;
  // Foreground colour of a cell (0-based); light grey for an empty one.
  int ColourAt(size_t row, size_t column) const;
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  int clear_count() const { return clear_count_; }
  // Everything ever written, line ends as "\n", each clear as "\f".
  const std::string& history() const { return history_; }

 protected:
  void ClearCells() override;
  void PutText(std::string_view text) override;
  void PutLineEnd() override;

 private:
  std::vector<std::vector<Cell>> rows_{1};
  int foreground_ = kLightGrey;
  int background_ = kBlack;
  int clear_count_ = 0;
  int restore_count_ = 0;
  std::string history_;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_SCREEN_H_
