#include "renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cp437.h"

namespace console {
namespace {

constexpr std::string_view kSyncOpen = "\x1b[?2026h";
constexpr std::string_view kSyncClose = "\x1b[?2026l";
// Autowrap off (so column 80 can be written without scrolling the screen), terminal
// default colours, then home and clear.
constexpr std::string_view kPrologue = "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";
constexpr std::string_view kResetSgr = "\x1b[0m";
constexpr std::string_view kEraseToEnd = "\x1b[K";
constexpr std::string_view kScrollRegion = "\x1b[1;24r";
// Delete a line (DL) and insert a line (IL) at the cursor's row; the rows below
// it, down to the region's bottom, move up or down.
constexpr std::string_view kDeleteLine = "\x1b[M";
constexpr std::string_view kInsertLine = "\x1b[L";
// The cursor is shown in the shape the user has: the program never sets a shape.
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
// The scroll region reset homes the cursor: it is saved and put back around it.
constexpr std::string_view kHandBack =
    "\x1b[?2026l\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0m\x1b[?7h\x1b[?25h";
constexpr std::string_view kNewRow = "\r\n";

// Rows 0..kScrollRows-1 move with the page; the status row below them stays.
constexpr int kScrollRows = kRows - 1;

// The first row (0-based) a scroll by `shift` moves, see Writer::Scroll:
// content moving down moves from the top row on, content moving up only from
// the second, so that no line ever leaves the terminal's top row upwards.
constexpr int FirstScrolledRow(int shift) {
  return shift > 0 ? 1 : 0;
}

// The VGA palette: what the PC's 16 colours look like.
constexpr uint8_t kVgaPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// A control sequence under construction; usable in constant expressions so the
// longest one can be measured at compile time.
struct Sequence {
  static constexpr int kCapacity = 48;
  char bytes[kCapacity] = {};
  int length = 0;

  constexpr void Add(char c) { bytes[length++] = c; }
  constexpr void Add(std::string_view s) {
    for (char c : s) {
      Add(c);
    }
  }
  constexpr void AddNumber(int n) {  // 0-999
    if (n >= 100) {
      Add(static_cast<char>('0' + n / 100));
    }
    if (n >= 10) {
      Add(static_cast<char>('0' + n / 10 % 10));
    }
    Add(static_cast<char>('0' + n % 10));
  }
  constexpr std::string_view view() const { return {bytes, static_cast<size_t>(length)}; }
};

constexpr void AddRgb(Sequence& s, std::string_view lead, int pc) {
  s.Add(lead);
  for (int i = 0; i < 3; ++i) {
    s.Add(';');
    s.AddNumber(kVgaPalette[pc][i]);
  }
}

// The SGR that sets `attribute`'s colours explicitly. It starts from 0 so nothing
// of an earlier SGR (bold, blink) lingers.
constexpr Sequence ExplicitSgr(uint8_t attribute, ColourMode mode) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  Sequence s;
  s.Add("\x1b[0");
  switch (mode) {
    case ColourMode::kAnsi16:
      s.Add(';');
      s.AddNumber(fg < 8 ? 30 + PcToAnsiColour(fg) : 90 + PcToAnsiColour(fg - 8));
      s.Add(';');
      s.AddNumber(40 + PcToAnsiColour(bg));
      break;
    case ColourMode::kLinuxBold:
      s.Add(fg < 8 ? ";" : ";1;");
      s.AddNumber(30 + PcToAnsiColour(fg & 7));
      s.Add(';');
      s.AddNumber(40 + PcToAnsiColour(bg));
      break;
    case ColourMode::kTrueColour:
      AddRgb(s, ";38;2", fg);
      AddRgb(s, ";48;2", bg);
      break;
  }
  if (attribute & 0x80) {
    s.Add(";5");
  }
  s.Add('m');
  return s;
}

// The longest SGR any attribute needs in any colour mode, for the bound on a
// frame's size.
constexpr size_t LongestSgr() {
  size_t longest = 0;
  for (const ColourMode mode :
       {ColourMode::kAnsi16, ColourMode::kLinuxBold, ColourMode::kTrueColour}) {
    for (int attribute = 0; attribute < 256; ++attribute) {
      const auto length =
          static_cast<size_t>(ExplicitSgr(static_cast<uint8_t>(attribute), mode).length);
      longest = length > longest ? length : longest;
    }
  }
  return longest;
}

// Adds to `s` the shortest move from (from_row, from_column) to (row, column);
// -1 is unknown.
constexpr void AddCursorMove(Sequence& s, int from_row, int from_column, int row, int column) {
  if (from_row == row && from_column == column) {
    return;
  }
  if (column == 0 && from_row == row) {
    s.Add('\r');
    return;
  }
  // To the start of the next row: CR LF, as long as the line feed cannot reach a
  // bottom margin and scroll (the region's ends on row 24, the screen's on 25).
  if (column == 0 && from_row >= 0 && row == from_row + 1 && row < kRows - 2) {
    s.Add("\r\n");
    return;
  }
  s.Add("\x1b[");
  if (from_row == row) {  // CHA; the column alone may be unknown
    if (column > 0) {
      s.AddNumber(column + 1);
    }
    s.Add('G');
    return;
  }
  if (row > 0) {
    s.AddNumber(row + 1);
  }
  if (column > 0) {
    s.Add(';');
    s.AddNumber(column + 1);
  }
  s.Add('H');
}

constexpr Sequence CursorMove(int from_row, int from_column, int row, int column) {
  Sequence s;
  AddCursorMove(s, from_row, from_column, row, column);
  return s;
}

// The largest frame RenderFrame can produce: the first frame's prologue, a
// scroll, every row, the cursor and the synchronized update. A row costs at
// most, for every cell, a move, a full SGR and the widest glyph.
constexpr size_t kMaxMove = CursorMove(-1, -1, kRows - 1, kColumns - 1).view().size();
constexpr size_t kMaxGlyph = 3;
constexpr size_t kMaxRow = kColumns * (kMaxMove + LongestSgr() + kMaxGlyph);
constexpr size_t kMaxScroll = kScrollRegion.size() + kMaxMove + kInsertLine.size();
constexpr size_t kMaxCursor = kMaxMove + kShowCursor.size() + kHideCursor.size();
constexpr size_t kMaxFrame = kSyncOpen.size() + kPrologue.size() + kMaxScroll + kRows * kMaxRow +
                             kMaxCursor + kSyncClose.size();
static_assert(LongestSgr() == 40);  // "\e[0;38;2;255;255;255;48;2;170;170;170;5m" and the like
static_assert(kMaxFrame <= FrameBuffer::kCapacity, "the largest frame must fit the buffer");

// The bytes that draw each cell byte, for UTF-8 and for ASCII terminals.
struct Glyph {
  char bytes[3];
  uint8_t length;
  std::string_view view() const { return {bytes, length}; }
};

struct GlyphTables {
  Glyph utf8[256];
  Glyph ascii[256];
};

// Built on first use, so drawing a cell is a table look-up.
const GlyphTables& Glyphs() {
  static const GlyphTables kTables = [] {
    GlyphTables t{};
    for (int ch = 0; ch < 256; ++ch) {
      const std::string_view utf8 = Cp437Utf8(static_cast<uint8_t>(ch));
      std::memcpy(t.utf8[ch].bytes, utf8.data(), utf8.size());
      t.utf8[ch].length = static_cast<uint8_t>(utf8.size());
      t.ascii[ch] = {{Cp437Ascii(static_cast<uint8_t>(ch)), 0, 0}, 1};
    }
    return t;
  }();
  return kTables;
}

int ValidOr(int value, int limit) {
  return value >= 0 && value < limit ? value : -1;
}

int Clamp(int value, int limit) {
  return value < 0 ? 0 : (value >= limit ? limit - 1 : value);
}

// Sends a frame's bytes to the buffer while tracking the terminal's state they
// leave behind.
class Writer {
 public:
  Writer(FrameBuffer* out, const RenderOptions& options, const TerminalView& view)
      : out_(out),
        options_(&options),
        glyphs_(options.utf8 ? Glyphs().utf8 : Glyphs().ascii),
        row_(ValidOr(view.cursor_row, kRows)),
        column_(ValidOr(view.cursor_column, kColumns)),
        sgr_(ValidOr(view.sgr_attribute, 256)),
        cursor_visible_(view.cursor_visible),
        region_(view.scroll_region_set) {}

  int sgr() const { return sgr_; }
  int row() const { return row_; }
  int column() const { return column_; }

  void StartScreen() {
    Put(kPrologue);
    row_ = 0;
    column_ = 0;
    sgr_ = options_->default_attribute;
  }

  // Scrolls the page rows by one line within the region of rows 1-24: shift 1
  // moves the content up, -1 down. Emulators keep the lines a scroll pushes out
  // upwards in the user's scrollback: xterm those leaving row 1, by a line feed
  // or index at the region's bottom or by a delete line on row 1; tmux those a
  // line feed pushes out of any region. A delete line below row 1 and an insert
  // line push lines out where nobody keeps them. So the content moves up by
  // deleting row 2, which moves rows 3-24 up and leaves row 1 to be written
  // anew, and down by inserting a line at row 1.
  void Scroll(int shift) {
    if (!region_) {
      Put(kScrollRegion);  // also homes the cursor
      region_ = true;
      row_ = 0;
      column_ = 0;
    }
    // From column 1: terminals disagree on the column after DL and IL unless
    // the cursor was in column 1, where it stays.
    MoveTo(FirstScrolledRow(shift), 0);
    Put(shift > 0 ? kDeleteLine : kInsertLine);
  }

  void MoveTo(int row, int column) {
    if (row != row_ || column != column_) {
      Move(row, column);
    }
  }

  void SetAttribute(uint8_t attribute) {
    if (sgr_ == attribute) {
      return;
    }
    sgr_ = attribute;
    if (attribute == options_->default_attribute) {
      Put(kResetSgr);
    } else {
      Put(ExplicitSgr(attribute, options_->colours).view());
    }
  }

  void PutCell(int row, int column, Cell cell) {
    if (row != row_ || column != column_) {  // mostly it is: cells go out in runs
      Move(row, column);
    }
    SetAttribute(cell.attr);
    Put(glyphs_[cell.ch].view());
    // With autowrap off the cursor sticks at column 80; terminals disagree on
    // whether a wrap is still pending there, so the column counts as unknown.
    column_ = column + 1 < kColumns ? column + 1 : -1;
  }

  // Blanks the row from `column` on in the terminal's default colours. Only those
  // are safe to erase in: tmux and screen erase to the default background whatever
  // the SGR says.
  void EraseToEnd(int row, int column) {
    MoveTo(row, column);
    SetAttribute(options_->default_attribute);
    Put(kEraseToEnd);
  }

  // True when the cell looks exactly like an erased one.
  bool IsErasedLook(Cell cell) const {
    if (cell.attr != options_->default_attribute) {
      return false;
    }
    return glyphs_[cell.ch].view() == " ";
  }

  void PlaceCursor(const CursorView& cursor) {
    if (!cursor.visible) {
      if (cursor_visible_ != 0) {
        Put(kHideCursor);
        cursor_visible_ = 0;
      }
      return;
    }
    MoveTo(Clamp(cursor.row, kRows), Clamp(cursor.column, kColumns));
    if (cursor_visible_ != 1) {
      Put(kShowCursor);
      cursor_visible_ = 1;
    }
  }

  // Closes the frame and records what the terminal is left with.
  void Finish(TerminalView& view) {
    if (opened_) {
      out_->Append(kSyncClose);
    }
    view.cursor_row = row_;
    view.cursor_column = column_;
    view.sgr_attribute = sgr_;
    view.cursor_visible = cursor_visible_;
    view.scroll_region_set = region_;
  }

 private:
  void Move(int row, int column) {
    Put(CursorMove(row_, column_, row, column).view());
    row_ = row;
    column_ = column;
  }

  void Put(std::string_view s) {
    if (s.empty()) {
      return;
    }
    if (!opened_) {  // opened by the first byte, so an empty frame stays empty
      out_->Append(kSyncOpen);
      opened_ = true;
    }
    out_->Append(s);
  }

  FrameBuffer* out_;
  const RenderOptions* options_;
  const Glyph* glyphs_;  // for the terminal's character set
  bool opened_ = false;
  int row_;
  int column_;
  int sgr_;
  int cursor_visible_;
  bool region_;
};

// An unchanged stretch of a row this short, in the colours already set, is
// written over: moving past it costs about as many bytes.
constexpr int kRewriteGapMax = 4;
// A blank end of a row longer than this, in the terminal's default colours,
// is erased rather than written.
constexpr int kEraseTailMin = 3;

static_assert(sizeof(Cell) == 2, "cells compare as bytes");

bool SameRow(const Cell* a, const Cell* b) {
  return std::memcmp(a, b, sizeof(Cell) * kColumns) == 0;
}

// Brings one row up to date: its changed cells, written left to right. `shown`
// is what the terminal holds in that row, nullptr when unknown; `may_erase`
// allows the blank end of the row to be erased.
void WriteRow(Writer& w, int row, const Cell* want, const Cell* shown, bool may_erase) {
  if (shown != nullptr && SameRow(want, shown)) {
    return;
  }
  const auto changed = [&](int column) {
    return shown == nullptr || !(want[column] == shown[column]);
  };
  int end = kColumns;  // one past the last changed cell
  while (!changed(end - 1)) {
    --end;
  }
  int blank_tail = kColumns;  // the cells from here on look erased
  while (blank_tail > 0 && w.IsErasedLook(want[blank_tail - 1])) {
    --blank_tail;
  }
  int column = 0;
  while (column < end) {
    if (!changed(column)) {
      int next = column + 1;
      while (!changed(next)) {
        ++next;
      }
      const bool rewrite =
          next - column <= kRewriteGapMax && w.column() == column &&
          std::all_of(want + column, want + next, [&](Cell cell) { return cell.attr == w.sgr(); });
      if (!rewrite) {
        column = next;
        continue;
      }
    }
    if (may_erase && column >= blank_tail && kColumns - column > kEraseTailMin) {
      w.EraseToEnd(row, column);
      return;
    }
    w.PutCell(row, column, want[column]);
    ++column;
  }
}

// What the terminal holds in `row` after scrolling the page rows by `shift`.
const Cell* ShownRow(const TerminalView& view, int row, int shift) {
  if (!view.known) {
    return nullptr;
  }
  const int first = FirstScrolledRow(shift);
  int source = row;
  if (row >= first && row < kScrollRows) {
    source += shift;
    if (source < first || source >= kScrollRows) {
      return nullptr;  // the row a scroll exposes
    }
  }
  return view.shown.cells[source];
}

// How many of rows 1-24 the terminal would already show right after scrolling by
// `shift` (0: as it stands).
int RowsInPlaceAfter(const Grid& want, const TerminalView& view, int shift) {
  int rows = 0;
  for (int row = 0; row < kScrollRows; ++row) {
    const Cell* shown = ShownRow(view, row, shift);
    rows += shown != nullptr && SameRow(want.cells[row], shown) ? 1 : 0;
  }
  return rows;
}

// Scrolls the page rows by the shift that lines up the most of them with what
// the terminal shows (none unless that beats the rows in place already), then
// writes every row that differs. The status row goes first when the cursor is
// on it and it changed (the line number after a key): a move along it costs
// less than coming back to it.
void WriteFrame(Writer& w, const Grid& want, const CursorView& cursor, const TerminalView& view) {
  int shift = 0;
  if (view.known) {
    int best = RowsInPlaceAfter(want, view, 0);
    for (const int candidate : {1, -1}) {
      if (const int rows = RowsInPlaceAfter(want, view, candidate); rows > best) {
        best = rows;
        shift = candidate;
      }
    }
  }
  const bool status_first = view.known && w.row() == kRows - 1 &&
                            !SameRow(want.cells[kRows - 1], view.shown.cells[kRows - 1]);
  const int first_row = status_first ? kRows - 1 : 0;
  for (int i = 0; i < kRows; ++i) {
    const int row = (first_row + i) % kRows;
    if (shift != 0 && row == 0) {
      w.Scroll(shift);
    }
    // The first frame draws every cell: it trusts no erase, not even the clear.
    WriteRow(w, row, want.cells[row], ShownRow(view, row, shift), view.known);
  }
  w.PlaceCursor(cursor);
}

}  // namespace

void FrameBuffer::Append(std::string_view s) {
  if (s.size() > kCapacity - size_) {
    overflowed_ = true;  // dropped whole, so no sequence is left cut in half
    return;
  }
  std::memcpy(data_ + size_, s.data(), s.size());
  size_ += s.size();
}

void FrameBuffer::Append(char c) {
  Append(std::string_view(&c, 1));
}

void RenderFrame(const Grid& want,
                 const CursorView& cursor,
                 const RenderOptions& options,
                 TerminalView& view,
                 FrameBuffer& out) {
  Writer w(&out, options, view);
  if (!view.known) {
    w.StartScreen();
  }
  WriteFrame(w, want, cursor, view);
  w.Finish(view);
  view.shown = want;
  view.known = true;
}

static_assert(kMaxMove + kHandBack.size() + kNewRow.size() <=
                      static_cast<size_t>(Sequence::kCapacity) &&
                  static_cast<size_t>(Sequence::kCapacity) <= HandBack::kCapacity,
              "the longest hand-back fits");

void RenderSizeNotice(int columns, int rows, TerminalView& view, FrameBuffer& out) {
  // One synchronized update, which also closes one a cut frame left open.
  for (const std::string_view part :
       {kSyncOpen, kResetSgr, kAutowrapOff, kHideCursor, kHomeAndClear}) {
    out.Append(part);
  }
  const auto number = [&out](int n) {
    char digits[12];
    int length = 0;
    do {
      digits[length++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0 && length < static_cast<int>(sizeof digits));
    while (length > 0) {
      out.Append(digits[--length]);
    }
  };
  out.Append("kvreader needs a terminal\r\nof at least ");
  number(kColumns);
  out.Append('x');
  number(kRows);
  out.Append(";\r\nthis one is ");
  number(columns < 0 ? 0 : columns);
  out.Append('x');
  number(rows < 0 ? 0 : rows);
  out.Append('.');
  out.Append(kSyncClose);
  view.Invalidate();
}

void RenderAfterNotice(std::string_view text, FrameBuffer& out) {
  out.Append(text);
  out.Append(kNewRow);
}

void RenderClearedTerminal(TerminalView& view, FrameBuffer& out) {
  for (const std::string_view part : {kSyncOpen, kResetSgr, kHomeAndClear, kSyncClose}) {
    out.Append(part);
  }
  view.Invalidate();
}

std::string_view FaultHandBack() {
  static constexpr Sequence kBytes = [] {
    Sequence s;
    s.Add(kHandBack);
    s.Add(CursorMove(-1, -1, kRows - 1, 0).view());
    s.Add(kNewRow);
    return s;
  }();
  return kBytes.view();
}

HandBack HandBackSequence(const HandBackPlace& place) {
  Sequence s;
  if (place.row >= 0 && place.column >= 0) {
    s.Add(CursorMove(-1, -1, Clamp(place.row, kRows), Clamp(place.column, kColumns)).view());
  }
  s.Add(kHandBack);
  if (place.new_row) {
    s.Add(kNewRow);  // after the region's reset, so that on the last row it scrolls
  }
  HandBack out;
  std::memcpy(out.bytes, s.bytes, static_cast<size_t>(s.length));
  out.length = static_cast<size_t>(s.length);
  return out;
}

}  // namespace console
