// The renderer's test oracle, for the unit tests and the fuzz targets alike (it
// needs no GoogleTest): a check that a frame holds nothing but the renderer's
// own sequences, and a terminal that understands exactly what the renderer
// sends.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "console/grid.h"
#include "renderer.h"

namespace kvtest {

// Empty when `s` holds nothing but the renderer's own escape sequences (CSI ...
// with a final the renderer uses, ESC 7, ESC 8), line feeds, carriage returns
// and printable text: UTF-8 without C1 code points, or plain ASCII when `utf8`
// is false. Otherwise what is wrong and where.
std::string ForeignBytes(std::string_view s, bool utf8);

inline constexpr int kDefaultColours = 0x100;  // drawn after ESC[0m
inline constexpr int kNoColour = -1;

struct ModelCell {
  std::string glyph = "?";
  int colour = kNoColour;
  bool painted = false;  // by a glyph rather than by erasing
};

// A terminal that understands exactly what the renderer sends, and is
// suspicious: cells it cannot vouch for (never drawn, scrolled in, erased while
// colours were set) hold an impossible colour, a cursor column that terminals
// disagree on is unknown, and anything it does not know is a problem, recorded
// for the caller to report. So is anything that would put a line into the
// user's scrollback, which real emulators keep: a line feed, IND or NEL
// scrolling any region (tmux keeps that line; xterm and most others when the
// region starts at row 1), or a delete line on row 1 (xterm keeps that line).
// It never shows the cursor in a shape of the program's: setting one (DECSCUSR)
// is a problem too.
class TerminalModel {
 public:
  explicit TerminalModel(console::ColourMode mode) : mode_(mode) {}

  // Plays the bytes of frames.
  void Apply(std::string_view b);
  // Plays the bytes of the hand-back, where a line end on the last row may
  // scroll the whole screen on purpose.
  void ApplyHandBack(std::string_view b);

  // What went wrong since the last call; TakeProblems also forgets it.
  const std::vector<std::string>& problems() const { return problems_; }
  std::vector<std::string> TakeProblems();

  const ModelCell& At(int row, int column) const { return cells_[row][column]; }
  int row() const { return row_; }
  int column() const { return column_; }  // kUnknownColumn where terminals disagree
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }
  bool synchronized() const { return synchronized_; }
  int sgr() const { return sgr_; }
  bool full_region() const { return top_ == 0 && bottom_ == console::kRows - 1; }
  // How often a line feed at the bottom margin scrolled the text up.
  int scrolls_up() const { return scrolls_up_; }

  static constexpr int kUnknownColumn = -1;

 private:
  size_t Escape(std::string_view b, size_t i);
  size_t Csi(std::string_view b, size_t i);
  void Mode(int mode, bool set);
  int DecodeSgr(const std::vector<int>& p) const;
  void Print(std::string glyph);
  void Erase(int row, int from);
  void LineFeed();
  void InsertOrDeleteLines(int count, bool insert);
  void Problem(std::string what);

  console::ColourMode mode_;
  ModelCell cells_[console::kRows][console::kColumns];
  int row_ = 7;  // wherever the shell left it
  int column_ = 3;
  int sgr_ = kNoColour;
  int top_ = 0;
  int bottom_ = console::kRows - 1;
  bool autowrap_ = true;
  bool cursor_visible_ = true;
  bool synchronized_ = false;
  bool hand_back_ = false;  // playing the hand-back
  std::array<int, 3> saved_ = {0, 0, kNoColour};
  int scrolls_up_ = 0;
  std::vector<std::string> problems_;
};

// The glyph a terminal shows for the code page 437 byte `ch`.
std::string GlyphOf(uint8_t ch, const console::RenderOptions& options);

// Where the model differs from showing `want` at the end of a frame, with the
// cursor as `cursor` says (clamped to the screen, as the renderer does): at most
// three wrong cells and a count of them, then each wrong mode. Empty when it
// shows it.
std::vector<std::string> Differences(const TerminalModel& model,
                                     const console::Grid& want,
                                     const console::CursorView& cursor,
                                     const console::RenderOptions& options);

}  // namespace kvtest
