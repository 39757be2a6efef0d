/*
 * Checks renderer output on the test side. ForeignBytes scans a byte stream for anything other
 * than the renderer's own escape sequences and printable text. TerminalModel plays bytes onto a
 * grid of cells, tracking the cursor, current colour, scroll region and modes. Apply hands each
 * escape to Escape and then Csi, which dispatch to Mode, DecodeSgr, Erase and InsertOrDeleteLines;
 * every other byte goes to Print or LineFeed. Anything terminals may show differently is logged as
 * a problem until TakeProblems empties the list. Differences then compares the model's cells,
 * modes and cursor with the wanted grid.
 */
#include "terminal_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cp437.h"

namespace kvtest {

using console::ColourMode;
using console::kColumns;
using console::kRows;

namespace {

// Formats a problem as its description followed by the byte offset where it was found.
std::string At(const char* what, size_t i) {
  return std::string(what) + " at " + std::to_string(i);
}

}  // namespace

// Returns an empty string when every byte is allowed, else a message naming the first byte that is
// not. Allowed are Esc 7 and Esc 8, CSI sequences with a listed final byte, CR, LF and printable
// ASCII, plus two- and three-byte UTF-8 in UTF-8 mode.
std::string ForeignBytes(std::string_view s, bool utf8) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1B) {
      if (i + 1 < s.size() && (s[i + 1] == '7' || s[i + 1] == '8')) {
        i += 2;
        continue;
      }
      if (i + 1 >= s.size() || s[i + 1] != '[') {
        return At("foreign escape", i);
      }
      size_t j = i + 2;
      // One loop skips both parameter and intermediate bytes; for Esc [ ? 2 5 l, j passes "?25"
      // and stops on 'l'.
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) {
        ++j;
      }
      // The zero test is needed because strchr also finds the string's own terminator when
      // searching for '\0'.
      if (j >= s.size() || s[j] == 0 || std::strchr("HGmrJKhlLM", s[j]) == nullptr) {
        return At("foreign CSI", i);
      }
      i = j + 1;
      continue;
    }
    if (b == '\n' || b == '\r') {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      return At(("control byte " + std::to_string(b)).c_str(), i);
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (!utf8) {
      return At(("byte " + std::to_string(b) + " in ASCII mode").c_str(), i);
    }
    // Continuation bytes 80h–BFh give length 0, so they are rejected as leads; four-byte leads are
    // rejected just below.
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (length == 0 || length == 4 || i + length > s.size()) {
      return At("bad UTF-8 lead", i);
    }
    // The mask keeps the lead's payload bits. For E2 94 80: 2, then 2<<6|14h = 94h, then 94h<<6|0
    // = 2500h, which passes both range checks.
    uint32_t cp = b & (length == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        return At("bad UTF-8 continuation", i + k);
      }
      cp = cp << 6 | (c & 0x3F);
    }
    // Rejects encodings longer than needed, such as C0 80 for 0, and UTF-16 surrogate halves.
    if (cp < (length == 2 ? 0x80u : 0x800u) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return At("overlong or surrogate", i);
    }
    // C2 80 to C2 9F are well-formed UTF-8 but encode C1 controls, which a terminal may act on.
    if (cp <= 0x9F) {
      return At("C1 control", i);
    }
    i += length;
  }
  return {};
}

// ---------------------------------------------------------------------------

void TerminalModel::Problem(std::string what) {
  problems_.push_back(std::move(what));
}

// The swap leaves the list empty, so each problem is reported once.
std::vector<std::string> TerminalModel::TakeProblems() {
  std::vector<std::string> taken;
  taken.swap(problems_);
  return taken;
}

// hand_back_ is set only while these bytes play, so a full-region line feed is accepted only here.
void TerminalModel::ApplyHandBack(std::string_view b) {
  hand_back_ = true;
  Apply(b);
  hand_back_ = false;
}

// Glyph length comes from the lead byte alone, with no validation; ForeignBytes is the check that
// rejects malformed UTF-8.
void TerminalModel::Apply(std::string_view b) {
  size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == 0x1B) {
      i = Escape(b, i);
    } else if (c == '\n') {
      LineFeed();
      ++i;
    } else if (c == '\r') {
      column_ = 0;
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      Problem("control byte " + std::to_string(c) + " at " + std::to_string(i));
      ++i;
    } else {
      const size_t length = c < 0x80 ? 1 : c >= 0xE0 ? 3 : 2;
      Print(std::string(b.substr(i, length)));
      i += length;
    }
  }
}

// Returns the index just past the sequence, or the end of the input when the Esc is the last byte.
size_t TerminalModel::Escape(std::string_view b, size_t i) {
  if (i + 1 >= b.size()) {
    Problem("lone Esc at the end");
    return b.size();
  }
  switch (b[i + 1]) {
    case '[':
      return Csi(b, i + 2);
    case '7':
      // Esc 7 saves row, column and colour together; Esc 8 restores all three.
      saved_ = {row_, column_, sgr_};
      return i + 2;
    case '8':
      row_ = saved_[0];
      column_ = saved_[1];
      sgr_ = saved_[2];
      return i + 2;
    case 'D':  // IND
      LineFeed();
      return i + 2;
    case 'E':  // NEL
      column_ = 0;
      LineFeed();
      return i + 2;
    default:
      Problem(std::string("unknown escape ") + b[i + 1]);
      return i + 2;
  }
}

size_t TerminalModel::Csi(std::string_view b, size_t i) {
  const bool private_mode = i < b.size() && b[i] == '?';
  if (private_mode) {
    ++i;
  }
  // Each ';' opens a new entry at -1 and digits build up the last one, so "1;;5" gives {1, -1, 5}.
  std::vector<int> p(1, -1);  // -1: parameter left out
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) {
    if (b[i] == ';') {
      p.push_back(-1);
    } else {
      p.back() = (p.back() < 0 ? 0 : p.back() * 10) + (b[i] - '0');
    }
    ++i;
  }
  const bool space = i < b.size() && b[i] == ' ';
  if (space) {
    ++i;
  }
  if (i >= b.size()) {
    Problem("unfinished CSI");
    return i;
  }
  const char final = b[i];
  // Returns the fallback both for an omitted parameter and for one past the end of the list.
  auto param = [&p](size_t k, int fallback) { return k < p.size() && p[k] >= 0 ? p[k] : fallback; };
  // Only a single mode number per private set or reset is accepted.
  if (private_mode && (final == 'h' || final == 'l') && p.size() == 1) {
    Mode(p[0], final == 'h');
  } else if (space && final == 'q') {
    Problem("DECSCUSR: the cursor's shape is the user's, never the program's");
  } else if (private_mode || space) {
    Problem(std::string("unknown private-mode CSI, or one with a space, ending in ") + final);
  } else if (final == 'H' && p.size() <= 2) {
    // One-based CUP parameters are capped at the grid: "5;200H" puts the cursor on row 4 and in
    // the last column.
    row_ = std::min(param(0, 1), kRows) - 1;
    column_ = std::min(param(1, 1), kColumns) - 1;
  } else if (final == 'G' && p.size() == 1) {
    column_ = std::min(param(0, 1), kColumns) - 1;
  } else if (final == 'm') {
    sgr_ = DecodeSgr(p);
  } else if (final == 'r' && (p.size() == 2 || (p.size() == 1 && p[0] < 0))) {
    top_ = param(0, 1) - 1;
    bottom_ = param(1, kRows) - 1;
    row_ = 0;
    column_ = 0;
  } else if (final == 'J' && param(0, 0) == 2) {
    for (int r = 0; r < kRows; ++r) {
      Erase(r, 0);
    }
  } else if (final == 'K' && param(0, 0) == 0 && p.size() == 1) {
    if (column_ == kUnknownColumn || column_ >= kColumns) {
      Problem("erasing from past the last column or from an unknown one");
    } else {
      Erase(row_, column_);
    }
  } else if ((final == 'L' || final == 'M') && p.size() == 1) {
    // A count of 0 is treated as 1.
    InsertOrDeleteLines(std::max(param(0, 1), 1), final == 'L');
  } else {
    Problem(std::string("unknown CSI ending in ") + final);
  }
  return i + 1;
}

void TerminalModel::Mode(int mode, bool set) {
  if (mode == 7) {
    autowrap_ = set;
  } else if (mode == 25) {
    cursor_visible_ = set;
  } else if (mode == 2026) {
    // Opening an update that is already open, or closing one that is not, is a problem.
    if (synchronized_ == set) {
      Problem("synchronized update nested or closed twice");
    }
    synchronized_ = set;
  } else {
    Problem("unknown mode " + std::to_string(mode));
  }
}

namespace {

// Returns the index of the table entry that matches the RGB triple exactly, or -1 when none does.
int VgaColour(int r, int g, int b) {
  static constexpr int kVga[16][3] = {
      {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
      {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
      {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
      {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
  };
  for (int pc = 0; pc < 16; ++pc) {
    if (kVga[pc][0] == r && kVga[pc][1] == g && kVga[pc][2] == b) {
      return pc;
    }
  }
  return -1;
}

}  // namespace

// The PC attribute an SGR selects, kDefaultColours, or kNoColour for anything the
// current colour mode should not produce.
int TerminalModel::DecodeSgr(const std::vector<int>& p) const {
  // Reorders ANSI colour numbers into PC attribute order; for example, SGR 31 selects fg
  // kAnsiToPc[1] = 4.
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (p.empty() || p[0] != 0) {
    return kNoColour;  // every SGR starts afresh
  }
  if (p.size() == 1) {
    return kDefaultColours;
  }
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
  for (size_t k = 1; k < p.size(); ++k) {
    const int v = p[k];
    // Each colour mode accepts its own set of codes; a code outside that set makes the whole SGR
    // kNoColour.
    const bool truecolour = mode_ == ColourMode::kTrueColour;
    if (v == 1 && mode_ == ColourMode::kLinuxBold) {
      bold = true;
    } else if (v == 5) {
      blink = true;
    } else if (v >= 30 && v <= 37 && !truecolour) {
      fg = kAnsiToPc[v - 30];
    } else if (v >= 90 && v <= 97 && mode_ == ColourMode::kAnsi16) {
      fg = kAnsiToPc[v - 90] + 8;
    } else if (v >= 40 && v <= 47 && !truecolour) {
      bg = kAnsiToPc[v - 40];
    } else if ((v == 38 || v == 48) && truecolour && k + 4 < p.size() && p[k + 1] == 2) {
      const int pc = VgaColour(p[k + 2], p[k + 3], p[k + 4]);
      (v == 38 ? fg : bg) = pc;
      k += 4;
    } else {
      return kNoColour;
    }
  }
  // An SGR must set both colours, and the background must be one of 0–7. Bold may brighten only
  // colours 0–7.
  if (fg < 0 || bg < 0 || bg > 7 || (bold && fg > 7)) {
    return kNoColour;
  }
  // With kLinuxBold, "0;1;31;44" gives fg 4+8 = 12 and bg 1, so 12|1<<4 = 1Ch.
  return (bold ? fg + 8 : fg) | bg << 4 | (blink ? 0x80 : 0);
}

void TerminalModel::Print(std::string glyph) {
  if (autowrap_) {
    Problem("drawing with autowrap on");
  }
  // A glyph written in an unknown or out-of-range column is reported and dropped, leaving the
  // cells untouched.
  if (column_ == kUnknownColumn) {
    Problem("writing on row " + std::to_string(row_) + " in a column terminals disagree on");
    return;
  }
  if (column_ >= kColumns) {
    Problem("writing past column 80 on row " + std::to_string(row_));
    return;
  }
  cells_[row_][column_] = {std::move(glyph), sgr_, true};
  ++column_;  // kColumns: stuck at the edge, useless until moved
}

// Clears the row from `from` to its end; the cells are marked false, like Print's flag, as erased
// rather than written.
void TerminalModel::Erase(int row, int from) {
  for (int c = from; c < kColumns; ++c) {
    // Terminals disagree on the colour of erased cells unless it is the default.
    cells_[row][c] = {" ", sgr_ == kDefaultColours ? kDefaultColours : kNoColour, false};
  }
}

// Above the region's bottom, the cursor just moves down, stopping at the last row. At the bottom,
// the region scrolls up and scrolls_up_ is counted.
void TerminalModel::LineFeed() {
  if (row_ != bottom_) {
    row_ = std::min(row_ + 1, kRows - 1);
    return;
  }
  // A scroll is accepted silently only during a hand-back with the region set to the full screen.
  if (!hand_back_ || !full_region()) {
    Problem("a line feed scrolls rows " + std::to_string(top_ + 1) + "-" +
            std::to_string(bottom_ + 1) + ": terminals keep row " + std::to_string(top_ + 1) +
            " in the user's scrollback");
  }
  for (int r = top_; r < bottom_; ++r) {
    std::copy(cells_[r + 1], cells_[r + 1] + kColumns, cells_[r]);
  }
  std::fill(cells_[bottom_], cells_[bottom_] + kColumns, ModelCell{});
  ++scrolls_up_;
}

// IL and DL act on the cursor's row and those below it down to the region's
// bottom, and only inside the region. xterm puts the cursor in column 1
// afterwards, tmux leaves it where it was: the same only from column 1.
void TerminalModel::InsertOrDeleteLines(int count, bool insert) {
  // Outside the scroll region, IL and DL do nothing.
  if (row_ < top_ || row_ > bottom_) {
    return;
  }
  if (!insert && row_ == 0) {
    Problem("a delete line on row 1: xterm keeps the line in the user's scrollback");
  }
  // With bottom_ 23, row_ 20 and count 2: moved = 2 and blank = 2. A count larger than the rows
  // left makes moved 0 and blanks every one of them.
  const int moved = std::max(bottom_ - row_ + 1 - count, 0);
  const int blank = bottom_ - row_ + 1 - moved;
  if (insert) {
    for (int r = bottom_; r >= row_ + blank; --r) {
      std::copy(cells_[r - blank], cells_[r - blank] + kColumns, cells_[r]);
    }
    for (int r = row_; r < row_ + blank; ++r) {
      std::fill(cells_[r], cells_[r] + kColumns, ModelCell{});
    }
  } else {
    for (int r = row_; r < row_ + moved; ++r) {
      std::copy(cells_[r + blank], cells_[r + blank] + kColumns, cells_[r]);
    }
    for (int r = row_ + moved; r <= bottom_; ++r) {
      std::fill(cells_[r], cells_[r] + kColumns, ModelCell{});
    }
  }
  // Column 0 is the only position where xterm and tmux agree afterwards.
  if (column_ != 0) {
    column_ = kUnknownColumn;
  }
}

// ---------------------------------------------------------------------------

std::string GlyphOf(uint8_t ch, const console::RenderOptions& options) {
  // Converts a code-page-437 byte to the glyph the renderer sends in the chosen encoding.
  return options.utf8 ? std::string(console::Cp437Utf8(ch))
                      : std::string(1, console::Cp437Ascii(ch));
}

std::vector<std::string> Differences(const TerminalModel& model,
                                     const console::Grid& want,
                                     const console::CursorView& cursor,
                                     const console::RenderOptions& options) {
  std::vector<std::string> found;
  int wrong = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const console::Cell cell = want.cells[r][c];
      const ModelCell& seen = model.At(r, c);
      // The default attribute is expected to show as kDefaultColours, as DecodeSgr returns for a
      // plain reset.
      const int colour = cell.attr == options.default_attribute ? kDefaultColours : cell.attr;
      // Every wrong cell is counted, but only the first three are described.
      if ((seen.glyph != GlyphOf(cell.ch, options) || seen.colour != colour) && wrong++ < 3) {
        found.push_back("cell " + std::to_string(r) + "," + std::to_string(c) + " shows '" +
                        seen.glyph + "' colour " + std::to_string(seen.colour) + ", wanted byte " +
                        std::to_string(cell.ch) + " attribute " + std::to_string(cell.attr));
      }
    }
  }
  if (wrong > 0) {
    found.push_back(std::to_string(wrong) + " cells wrong");
  }
  if (model.synchronized()) {
    found.push_back("the synchronized update is left open");
  }
  if (model.autowrap()) {
    found.push_back("autowrap is on");
  }
  if (model.cursor_visible() != cursor.visible) {
    found.push_back(std::string("the cursor is ") + (model.cursor_visible() ? "shown" : "hidden"));
  }
  // The position is checked only for a visible cursor, clamped the same way onto the grid.
  if (cursor.visible) {
    const int row = std::clamp(cursor.row, 0, kRows - 1);
    const int column = std::clamp(cursor.column, 0, kColumns - 1);
    if (model.row() != row || model.column() != column) {
      found.push_back("the cursor is at " + std::to_string(model.row()) + "," +
                      std::to_string(model.column()) + ", wanted at " + std::to_string(row) + "," +
                      std::to_string(column));
    }
  }
  return found;
}

}  // namespace kvtest
