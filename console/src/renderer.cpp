#include "renderer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cp437.h"

namespace console {
namespace {

constexpr std::string_view kSyncOpen = "\x1b[?2026h";
constexpr std::string_view kSyncClose = "\x1b[?2026l";
// Autowrap off (so column 80 can be written without scrolling the screen), terminal
// default colours, then home and clear.
constexpr std::string_view kPrologue = "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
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

using SgrLengths = std::array<std::array<uint8_t, 256>, 3>;

constexpr SgrLengths MeasureSgrs() {
  SgrLengths lengths{};
  for (size_t mode = 0; mode < lengths.size(); ++mode) {
    for (size_t attribute = 0; attribute < lengths[mode].size(); ++attribute) {
      lengths[mode][attribute] = static_cast<uint8_t>(
          ExplicitSgr(static_cast<uint8_t>(attribute), static_cast<ColourMode>(mode)).length);
    }
  }
  return lengths;
}

// For pricing alternatives without building their SGRs.
constexpr SgrLengths kSgrLength = MeasureSgrs();

constexpr size_t LongestSgr() {
  size_t longest = 0;
  for (const auto& lengths : kSgrLength) {
    for (uint8_t length : lengths) {
      longest = length > longest ? length : longest;
    }
  }
  return longest;
}

// Counts what a Sequence would hold, for pricing a move without building it.
struct ByteCount {
  int length = 0;

  constexpr void Add(char) { ++length; }
  constexpr void Add(std::string_view s) { length += static_cast<int>(s.size()); }
  constexpr void AddNumber(int n) { length += n >= 100 ? 3 : n >= 10 ? 2 : 1; }  // 0-999
};

// Adds to `s` (a Sequence or a ByteCount) the shortest move from
// (from_row, from_column) to (row, column); -1 is unknown.
template <typename Sink>
constexpr void AddCursorMove(Sink& s, int from_row, int from_column, int row, int column) {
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

// The largest frame RenderFrame can produce. Every choice it makes between ways of
// writing a stretch of a row is the cheaper one, and writing each cell with its own
// SGR is always among them; so a row costs at most one move plus every cell with a
// full SGR and the widest glyph. Around that: the first frame's prologue, a scroll,
// the cursor and the synchronized update.
constexpr size_t kMaxMove = CursorMove(-1, -1, kRows - 1, kColumns - 1).view().size();
constexpr size_t kMaxGlyph = 3;
constexpr size_t kMaxRow = kMaxMove + kColumns * (LongestSgr() + kMaxGlyph);
constexpr size_t kMaxScroll = kScrollRegion.size() + kMaxMove + kInsertLine.size();
constexpr size_t kMaxCursor = kMaxMove + kShowCursor.size() + kHideCursor.size();
constexpr size_t kMaxFrame = kSyncOpen.size() + kPrologue.size() + kMaxScroll + kRows * kMaxRow +
                             kMaxCursor + kSyncClose.size();
static_assert(LongestSgr() == 40);  // "\e[0;38;2;255;255;255;48;2;170;170;170;5m" and the like
static_assert(kMaxFrame <= FrameBuffer::kCapacity, "the largest frame must fit the buffer");

// True when counting a move and building it agree, from a few starting points to
// every row, at columns on either side of a digit more: pricing trusts the count.
constexpr bool MoveCountsAgree() {
  for (const int from_row : {-1, 0, 1, 22, 23, 24}) {
    for (const int from_column : {-1, 0, 9, 79}) {
      for (int row = 0; row < kRows; ++row) {
        for (const int column : {0, 1, 8, 9, 79}) {
          ByteCount count;
          AddCursorMove(count, from_row, from_column, row, column);
          if (count.length != CursorMove(from_row, from_column, row, column).length) {
            return false;
          }
        }
      }
    }
  }
  return true;
}
static_assert(MoveCountsAgree());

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
// leave behind. A dry copy only counts bytes, to price an alternative.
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

  // A copy that only counts, from 0; see OverBudget for `budget`.
  Writer Dry(size_t budget = SIZE_MAX) const {
    Writer dry = *this;
    dry.out_ = nullptr;
    dry.bytes_ = 0;
    dry.budget_ = budget;
    return dry;
  }
  size_t bytes() const { return bytes_; }
  // True once a copy pricing a plan has counted past its budget: the rest of
  // the plan need not be priced.
  bool OverBudget() const { return bytes_ > budget_; }
  int sgr() const { return sgr_; }
  int row() const { return row_; }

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
    } else if (out_ == nullptr) {
      bytes_ += kSgrLength[static_cast<size_t>(options_->colours)][attribute];  // pricing only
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
    if (out_ == nullptr) {  // pricing only
      ByteCount count;
      AddCursorMove(count, row_, column_, row, column);
      bytes_ += static_cast<size_t>(count.length);
    } else {
      Put(CursorMove(row_, column_, row, column).view());
    }
    row_ = row;
    column_ = column;
  }

  void Put(std::string_view s) {
    bytes_ += s.size();
    if (out_ == nullptr || s.empty()) {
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
  size_t bytes_ = 0;
  size_t budget_ = SIZE_MAX;  // pricing only
  bool opened_ = false;
  int row_;
  int column_;
  int sgr_;
  int cursor_visible_;
  bool region_;
};

// One row to bring up to date.
struct RowJob {
  int row;
  const Cell* want;
  bool changed[kColumns];
  int blank_tail;  // cells from here on look erased; kColumns: erasing is not an option
};

int NextChanged(const RowJob& job, int column) {
  while (column < kColumns && !job.changed[column]) {
    ++column;
  }
  return column;
}

// Whether rewriting the unchanged cells [from, to) costs less than jumping over them.
bool FillIsCheaper(const Writer& w, const RowJob& job, int from, int to) {
  Writer fill = w.Dry();
  for (int column = from; column < to; ++column) {
    fill.PutCell(job.row, column, job.want[column]);
  }
  fill.SetAttribute(job.want[to].attr);
  Writer jump = w.Dry();
  jump.MoveTo(job.row, to);
  jump.SetAttribute(job.want[to].attr);
  return fill.bytes() < jump.bytes();
}

void WriteFrom(Writer& w, const RowJob& job, int column, bool may_erase);

bool EraseIsCheaper(const Writer& w, const RowJob& job, int column) {
  Writer erase = w.Dry();
  erase.EraseToEnd(job.row, column);
  Writer write = w.Dry();
  WriteFrom(write, job, column, false);
  return erase.bytes() < write.bytes();
}

// Writes the changed cells of the row from `column` (a changed one) on.
void WriteFrom(Writer& w, const RowJob& job, int column, bool may_erase) {
  int fill_until = column;  // unchanged cells before this are rewritten anyway
  while (column < kColumns && !w.OverBudget()) {
    if (may_erase && column >= job.blank_tail) {
      if (EraseIsCheaper(w, job, column)) {
        w.EraseToEnd(job.row, column);
        return;
      }
      may_erase = false;  // erasing later saves no more than erasing here
    }
    w.PutCell(job.row, column, job.want[column]);
    ++column;
    if (column >= fill_until && column < kColumns && !job.changed[column]) {
      const int next = NextChanged(job, column);
      if (next == kColumns) {
        return;
      }
      if (FillIsCheaper(w, job, column, next)) {
        fill_until = next;
      } else {
        column = next;
      }
    }
  }
}

static_assert(sizeof(Cell) == 2, "cells compare as bytes");

bool SameRow(const Cell* a, const Cell* b) {
  return std::memcmp(a, b, sizeof(Cell) * kColumns) == 0;
}

// `shown` is what the terminal holds in that row, nullptr when unknown.
void WriteRow(Writer& w, int row, const Cell* want, const Cell* shown, bool may_erase) {
  if (shown != nullptr && SameRow(want, shown)) {
    return;
  }
  RowJob job;
  job.row = row;
  job.want = want;
  for (int column = 0; column < kColumns; ++column) {
    job.changed[column] = shown == nullptr || !(want[column] == shown[column]);
  }
  const int first = NextChanged(job, 0);
  if (first == kColumns) {
    return;
  }
  job.blank_tail = kColumns;
  while (job.blank_tail > 0 && w.IsErasedLook(want[job.blank_tail - 1])) {
    --job.blank_tail;
  }
  WriteFrom(w, job, first, may_erase);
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

bool AllRowsInPlace(const Grid& want, const TerminalView& view) {
  for (int row = 0; row < kRows; ++row) {
    const Cell* shown = ShownRow(view, row, 0);
    if (shown == nullptr || !SameRow(want.cells[row], shown)) {
      return false;
    }
  }
  return true;
}

// How to bring the screen up to date: write the rows from first_row on,
// wrapping around, and scroll the page rows just before the first of them is
// written (1 moves the content up a line, -1 down, 0 no scroll). The status row
// is the only one that may go before the scroll.
struct Plan {
  int shift = 0;
  int first_row = 0;
};

// Writes the frame as `plan` says; a copy pricing it stops once over budget.
void WriteBody(Writer& w,
               const Grid& want,
               const CursorView& cursor,
               const TerminalView& view,
               Plan plan) {
  bool scroll = plan.shift != 0;
  for (int i = 0; i < kRows; ++i) {
    if (w.OverBudget()) {
      return;
    }
    const int row = (plan.first_row + i) % kRows;
    if (scroll && row < kScrollRows) {
      w.Scroll(plan.shift);
      scroll = false;
    }
    // The first frame draws every cell: it trusts no erase, not even the clear.
    WriteRow(w, row, want.cells[row], ShownRow(view, row, plan.shift), view.known);
  }
  w.PlaceCursor(cursor);
}

// The first row whose first changed cell is in the colours the terminal is set
// to, or 0. Starting there saves an SGR when a frame changes rows in two colours,
// as when the page moves and the status row with it.
int RowInCurrentColours(const Writer& w, const Grid& want, const TerminalView& view, int shift) {
  for (int row = 0; row < kRows; ++row) {
    const Cell* shown = ShownRow(view, row, shift);
    if (shown != nullptr && SameRow(want.cells[row], shown)) {
      continue;
    }
    for (int column = 0; column < kColumns; ++column) {
      const Cell cell = want.cells[row][column];
      if (shown == nullptr || !(cell == shown[column])) {
        if (cell.attr == w.sgr()) {
          return row;
        }
        break;
      }
    }
  }
  return 0;
}

// The bytes `plan` costs, or some number above `budget` once it is sure to cost more.
size_t PlanCost(const Writer& w,
                const Grid& want,
                const CursorView& cursor,
                const TerminalView& view,
                Plan plan,
                size_t budget) {
  Writer dry = w.Dry(budget);
  WriteBody(dry, want, cursor, view, plan);
  return dry.bytes();
}

// Writes the frame in the plan that costs fewest bytes in all; between plans
// that cost the same, in the one listed first. A scroll is listed only when it
// lines up more rows than there are in place already; short of that it cannot
// pay for its own bytes often enough to be worth the pricing.
void WriteCheapestPlan(Writer& w,
                       FrameBuffer& out,
                       const Grid& want,
                       const CursorView& cursor,
                       const TerminalView& view) {
  if (!view.known || AllRowsInPlace(want, view)) {
    WriteBody(w, want, cursor, view, Plan{});
    return;
  }
  struct Candidate {
    Plan plan;
    int rows_in_place;  // of rows 1-24, once scrolled
  };
  std::array<Candidate, 9> listed;
  size_t count = 0;
  const int in_place = RowsInPlaceAfter(want, view, 0);
  // With the cursor still on the status row, a move along it costs less than
  // coming back to it later (as after a key, when the line number changes).
  const bool from_status_row =
      w.row() == kRows - 1 && !SameRow(want.cells[kRows - 1], view.shown.cells[kRows - 1]);
  for (int shift : {0, 1, -1}) {
    const int rows = shift == 0 ? in_place : RowsInPlaceAfter(want, view, shift);
    if (shift != 0 && rows <= in_place) {
      continue;
    }
    listed[count++] = {{shift, 0}, rows};
    const int first_row = RowInCurrentColours(w, want, view, shift);
    if (first_row != 0) {
      listed[count++] = {{shift, first_row}, rows};
    }
    if (from_status_row && first_row != kRows - 1) {
      listed[count++] = {{shift, kRows - 1}, rows};
    }
  }
  // The likely cheapest first: the more rows in place, the fewer to write. It is
  // written straight away, and every other plan priced only as far as it could
  // still cost less; one that does replaces it.
  // count is at least 1: the plan in place is always listed.
  std::array<size_t, listed.size()> order{};
  for (size_t i = 0; i < count; ++i) {
    order[i] = i;
    for (size_t k = i; k > 0 && listed[order[k]].rows_in_place > listed[order[k - 1]].rows_in_place;
         --k) {
      std::swap(order[k], order[k - 1]);
    }
  }
  const Writer start = w;
  const size_t start_size = out.size();
  WriteBody(w, want, cursor, view, listed[order[0]].plan);
  size_t best = order[0];
  size_t best_bytes = w.bytes() - start.bytes();
  for (size_t k = 1; k < count; ++k) {
    const size_t i = order[k];
    if (i > best && best_bytes == 0) {
      continue;
    }
    // To win, a plan listed later must cost less; one listed earlier, no more.
    const size_t budget = i < best ? best_bytes : best_bytes - 1;
    const size_t bytes = PlanCost(start, want, cursor, view, listed[i].plan, budget);
    if (bytes <= budget) {
      best = i;
      best_bytes = bytes;
    }
  }
  if (best != order[0]) {
    w = start;
    out.Truncate(start_size);
    WriteBody(w, want, cursor, view, listed[best].plan);
  }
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
  WriteCheapestPlan(w, out, want, cursor, view);
  w.Finish(view);
  view.shown = want;
  view.known = true;
}

static_assert(kMaxMove + kHandBack.size() + kNewRow.size() <=
                      static_cast<size_t>(Sequence::kCapacity) &&
                  static_cast<size_t>(Sequence::kCapacity) <= HandBack::kCapacity,
              "the longest hand-back fits");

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
