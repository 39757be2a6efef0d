#include "renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/grid.h"
#include "terminal_model.h"
#include "terminal_model_checks.h"

namespace console {
namespace {

using kvtest::ExpectNoProblems;
using kvtest::ExpectShows;
using kvtest::kDefaultColours;
using kvtest::OwnSequencesOnly;
using kvtest::TerminalModel;
using namespace std::string_literals;

const std::string kOpen = "\x1b[?2026h";
const std::string kClose = "\x1b[?2026l";

// Renders one frame and returns its bytes.
std::string Render(const Grid& want,
                   const CursorView& cursor,
                   const RenderOptions& options,
                   TerminalView& view) {
  auto out = std::make_unique<FrameBuffer>();
  RenderFrame(want, cursor, options, view, *out);
  EXPECT_FALSE(out->overflowed());
  return std::string(out->view());
}

// Row r holds "abcd...", shifted by r so rows differ; all in attribute 07h.
Grid LetterGrid() {
  Grid g;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      g.cells[r][c] = {static_cast<uint8_t>('a' + (r + c) % 26), 0x07};
    }
  }
  return g;
}

// A view of a terminal known to show `g`, in default colours, cursor hidden at an
// unknown place.
TerminalView KnownView(const Grid& g) {
  TerminalView view;
  view.shown = g;
  view.known = true;
  view.sgr_attribute = 0x07;
  view.cursor_visible = 0;
  return view;
}

// Checks the frame's wrapping: empty, or one synchronized update around it all.
void ExpectWrapped(const std::string& bytes) {
  if (bytes.empty()) {
    return;
  }
  EXPECT_EQ(bytes.substr(0, kOpen.size()), kOpen);
  EXPECT_EQ(bytes.substr(bytes.size() - kClose.size()), kClose);
  EXPECT_EQ(bytes.find(kOpen, 1), std::string::npos);
}

// ---------------------------------------------------------------------------

TEST(Renderer, PcColoursSwapRedAndBlueForAnsi) {
  static_assert(PcToAnsiColour(1) == 4 && PcToAnsiColour(4) == 1);
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(PcToAnsiColour(pc), expected[pc]) << "PC colour " << pc;
  }
}

struct Change {
  int row;
  int column;
  uint8_t ch;
  uint8_t attr = 0x07;
};

struct ChangeCase {
  const char* name;
  std::vector<Change> changes;
  std::string expected;  // between the synchronized update's brackets
  CursorView cursor = {0, 0, false};
};

TEST(Renderer, SmallChangesSendOnlyWhatChanged) {
  const ChangeCase cases[] = {
      {"middle", {{12, 40, 'X'}}, "\x1b[13;41HX"},
      {"column 1", {{12, 0, 'X'}}, "\x1b[13HX"},
      {"home", {{0, 0, 'X'}}, "\x1b[HX"},
      {"row 1", {{0, 40, 'X'}}, "\x1b[;41HX"},
      {"last cell", {{24, 79, 'X'}}, "\x1b[25;80HX"},
      {"colour", {{12, 40, 'X', 0x1E}}, "\x1b[13;41H\x1b[0;93;44mX"},
      {"Esc byte shows its glyph", {{12, 40, 0x1B}}, "\x1b[13;41H\xe2\x86\x90"},
      {"NUL shows blank", {{12, 40, 0x00}}, "\x1b[13;41H "},
      {"unchanged cell", {{12, 40, 'a' + (12 + 40) % 26}}, ""},
      {"one-cell gap is rewritten", {{12, 40, 'X'}, {12, 42, 'Y'}}, "\x1b[13;41HXbY"},
      {"4-cell gap is rewritten", {{12, 40, 'X'}, {12, 45, 'Y'}}, "\x1b[13;41HXbcdeY"},
      {"5-cell gap is jumped", {{12, 40, 'X'}, {12, 46, 'Y'}}, "\x1b[13;41HX\x1b[47GY"},
      {"long gap is jumped", {{12, 40, 'X'}, {12, 60, 'Y'}}, "\x1b[13;41HX\x1b[61GY"},
      // Rewriting the 'b' would need two SGRs.
      {"colour change across a gap",
       {{12, 40, 'X', 0x1E}, {12, 42, 'Y', 0x1E}},
       "\x1b[13;41H\x1b[0;93;44mX\x1b[43GY"},
      {"two rows", {{3, 10, 'X'}, {4, 10, 'Y'}}, "\x1b[4;11HX\x1b[5;11HY"},
      {"one blank at the end is cheaper written than erased", {{12, 79, ' '}}, "\x1b[13;80H "},
      // After column 80 the cursor's column is not trusted.
      {"cursor after the last column", {{12, 79, 'X'}}, "\x1b[13;80HX\x1b[6G", {5, 12, true}},
      {"cursor already there", {{12, 40, 'X'}}, "\x1b[13;41HX", {41, 12, true}},
      {"cursor elsewhere", {{12, 40, 'X'}}, "\x1b[13;41HX\x1b[3;6H", {5, 2, true}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid before = LetterGrid();
    Grid want = before;
    for (const Change& change : c.changes) {
      want.cells[change.row][change.column] = {change.ch, change.attr};
    }
    TerminalView view = KnownView(before);
    view.cursor_visible = c.cursor.visible ? 1 : 0;
    const std::string bytes = Render(want, c.cursor, RenderOptions{}, view);
    EXPECT_EQ(bytes, c.expected.empty() ? "" : kOpen + c.expected + kClose);
    EXPECT_EQ(view.shown, want);
  }
}

// Starting on row 3, in the colours already set, would cost just as much; the
// rows then go in their own order.
TEST(Renderer, BetweenPlansOfTheSameCostRowsGoInOrder) {
  const Grid before = LetterGrid();
  Grid want = before;
  want.cells[1][0] = {'X', 0x1E};
  want.cells[2][0] = {'Y', 0x07};
  TerminalView view = KnownView(before);
  view.cursor_row = 0;
  view.cursor_column = 10;
  EXPECT_EQ(Render(want, {0, 0, false}, RenderOptions{}, view),
            kOpen + "\r\n\x1b[0;93;44mX\r\n\x1b[0mY" + kClose);
}

TEST(Renderer, BlankTailsAreErasedOnlyInDefaultColours) {
  const Grid before = LetterGrid();
  Grid want = before;
  for (int c = 20; c < kColumns; ++c) {
    want.cells[12][c] = {' ', 0x07};
  }
  TerminalView view = KnownView(before);
  EXPECT_EQ(Render(want, {0, 0, false}, RenderOptions{}, view),
            kOpen + "\x1b[13;21H\x1b[K" + kClose);

  // Coloured blanks are written out: an erase would not paint them everywhere.
  for (int c = 20; c < kColumns; ++c) {
    want.cells[12][c] = {' ', 0x1E};
  }
  view = KnownView(before);
  EXPECT_EQ(Render(want, {0, 0, false}, RenderOptions{}, view),
            kOpen + "\x1b[13;21H\x1b[0;93;44m" + std::string(60, ' ') + kClose);
}

TEST(Renderer, UnchangedFrameIsEmpty) {
  const Grid grid = LetterGrid();
  for (const CursorView& cursor :
       {CursorView{3, 4, true}, CursorView{79, 24, true}, CursorView{0, 0, false}}) {
    TerminalView view;
    EXPECT_FALSE(Render(grid, cursor, RenderOptions{}, view).empty());
    EXPECT_EQ(Render(grid, cursor, RenderOptions{}, view), "");
  }
}

TEST(Renderer, FirstFrameClearsAndPaintsEveryCell) {
  Grid grid;  // all blanks in the default attribute: the cheapest to skip
  TerminalView view;
  TerminalModel model(ColourMode::kAnsi16);
  const CursorView cursor = {0, 0, false};
  const std::string bytes = Render(grid, cursor, RenderOptions{}, view);
  EXPECT_EQ(bytes.rfind(kOpen + "\x1b[?7l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  ExpectWrapped(bytes);
  model.Apply(bytes);
  ExpectShows(model, grid, cursor, RenderOptions{});
  int painted = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      painted += model.At(r, c).painted ? 1 : 0;
    }
  }
  EXPECT_EQ(painted, kRows * kColumns);
  EXPECT_TRUE(view.known);
  EXPECT_EQ(view.sgr_attribute, 0x07);
}

TEST(Renderer, InvalidatedViewStartsOver) {
  const Grid grid = LetterGrid();
  TerminalView view;
  Render(grid, {0, 0, true}, RenderOptions{}, view);
  view.Invalidate();
  const std::string bytes = Render(grid, {0, 0, true}, RenderOptions{}, view);
  EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[?25h"), std::string::npos);
}

struct SgrCase {
  ColourMode mode;
  uint8_t attr;
  std::string sgr;
  uint8_t default_attr = 0x07;
};

TEST(Renderer, SgrPerColourMode) {
  const SgrCase cases[] = {
      {ColourMode::kAnsi16, 0x07, "\x1b[0m"},
      {ColourMode::kAnsi16, 0x1E, "\x1b[0;93;44m"},
      {ColourMode::kAnsi16, 0x4F, "\x1b[0;97;41m"},
      {ColourMode::kAnsi16, 0x01, "\x1b[0;34;40m"},
      {ColourMode::kAnsi16, 0x63, "\x1b[0;36;43m"},
      {ColourMode::kAnsi16, 0x08, "\x1b[0;90;40m"},
      {ColourMode::kAnsi16, 0x87, "\x1b[0;37;40;5m"},  // blinking default is not the default
      {ColourMode::kAnsi16, 0x07, "\x1b[0;37;40m", 0x1E},
      {ColourMode::kAnsi16, 0x1E, "\x1b[0m", 0x1E},
      {ColourMode::kLinuxBold, 0x07, "\x1b[0m"},
      {ColourMode::kLinuxBold, 0x1E, "\x1b[0;1;33;44m"},
      {ColourMode::kLinuxBold, 0x0C, "\x1b[0;1;31;40m"},
      {ColourMode::kLinuxBold, 0x9A, "\x1b[0;1;32;44;5m"},
      {ColourMode::kLinuxBold, 0x02, "\x1b[0;32;40m"},
      {ColourMode::kTrueColour, 0x07, "\x1b[0m"},
      {ColourMode::kTrueColour, 0x1E, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
      {ColourMode::kTrueColour, 0x86, "\x1b[0;38;2;170;85;0;48;2;0;0;0;5m"},
      {ColourMode::kTrueColour, 0x70, "\x1b[0;38;2;0;0;0;48;2;170;170;170m"},
      {ColourMode::kTrueColour, 0xFF, "\x1b[0;38;2;255;255;255;48;2;170;170;170;5m"},
  };
  for (const SgrCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << static_cast<int>(c.mode) << " attribute " << int{c.attr});
    RenderOptions options;
    options.colours = c.mode;
    options.default_attribute = c.default_attr;
    const Grid before = LetterGrid();
    Grid want = before;
    want.cells[12][40] = {'A', c.attr};
    TerminalView view = KnownView(before);
    view.sgr_attribute = -1;
    EXPECT_EQ(Render(want, {0, 0, false}, options, view),
              kOpen + "\x1b[13;41H" + c.sgr + "A" + kClose);
    EXPECT_EQ(view.sgr_attribute, c.attr);
  }
}

TEST(Renderer, SgrOnlyWhenTheAttributeChanges) {
  Grid want = LetterGrid();
  TerminalView view = KnownView(want);
  want.cells[3][0] = {'A', 0x1E};
  want.cells[3][1] = {'B', 0x1E};
  want.cells[3][2] = {'C', 0x07};
  want.cells[4][0] = {'D', 0x07};
  EXPECT_EQ(Render(want, {0, 0, false}, RenderOptions{}, view),
            kOpen + "\x1b[4H\x1b[0;93;44mAB\x1b[0mC\r\nD" + kClose);
}

TEST(Renderer, CursorShowAndHide) {
  struct Case {
    const char* name;
    int was_visible;  // 1, 0, -1 unknown
    int was_row;
    int was_column;
    CursorView cursor;
    std::string expected;
  };
  const Case cases[] = {
      {"hidden to shown", 0, 0, 0, {9, 4, true}, "\x1b[5;10H\x1b[?25h"},
      {"unknown to shown", -1, -1, -1, {0, 0, true}, "\x1b[H\x1b[?25h"},
      {"shown, moves along the row", 1, 4, 9, {20, 4, true}, "\x1b[21G"},
      {"shown, stays", 1, 4, 9, {9, 4, true}, ""},
      {"shown to hidden", 1, 4, 9, {9, 4, false}, "\x1b[?25l"},
      {"unknown to hidden", -1, 4, 9, {0, 0, false}, "\x1b[?25l"},
      {"hidden stays hidden though moved", 0, 4, 9, {30, 20, false}, ""},
      {"off the screen is clamped", 1, 4, 9, {200, -3, true}, "\x1b[;80H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid grid = LetterGrid();
    TerminalView view = KnownView(grid);
    view.cursor_visible = c.was_visible;
    view.cursor_row = c.was_row;
    view.cursor_column = c.was_column;
    const std::string bytes = Render(grid, c.cursor, RenderOptions{}, view);
    EXPECT_EQ(bytes, c.expected.empty() ? "" : kOpen + c.expected + kClose);
    EXPECT_EQ(view.cursor_visible, c.cursor.visible ? 1 : 0);
    EXPECT_EQ(Render(grid, c.cursor, RenderOptions{}, view), "");
  }
}

TEST(Renderer, EveryByteValueStaysText) {
  Grid grid;
  for (int i = 0; i < kRows * kColumns; ++i) {
    grid.cells[i / kColumns][i % kColumns] = {static_cast<uint8_t>(i),
                                              static_cast<uint8_t>(i * 37)};
  }
  for (bool utf8 : {true, false}) {
    for (ColourMode mode : {ColourMode::kAnsi16, ColourMode::kLinuxBold, ColourMode::kTrueColour}) {
      SCOPED_TRACE(::testing::Message() << "utf8 " << utf8 << " mode " << static_cast<int>(mode));
      RenderOptions options;
      options.utf8 = utf8;
      options.colours = mode;
      TerminalView view;
      TerminalModel model(mode);
      const std::string bytes = Render(grid, {0, 0, true}, options, view);
      EXPECT_TRUE(OwnSequencesOnly(bytes, utf8));
      model.Apply(bytes);
      ExpectShows(model, grid, {0, 0, true}, options);
    }
  }
}

TEST(Renderer, ValidatorCatchesForeignBytes) {
  EXPECT_TRUE(
      OwnSequencesOnly("\x1b[1;2Hab\xe2\x86\x90\n\x1b"
                       "7\x1b[M\x1b[L\x1b"
                       "8",
                       true));
  EXPECT_FALSE(OwnSequencesOnly("\x1b[3 q", true));  // the cursor's shape is the user's
  EXPECT_FALSE(OwnSequencesOnly("\x1bM", true));
  EXPECT_FALSE(OwnSequencesOnly("\033D", true));  // IND
  EXPECT_FALSE(OwnSequencesOnly("\033E", true));  // NEL
  EXPECT_FALSE(OwnSequencesOnly("\x1b[S", true));
  EXPECT_FALSE(OwnSequencesOnly("a\x1b", true));
  EXPECT_FALSE(OwnSequencesOnly("a\tb", true));
  EXPECT_FALSE(OwnSequencesOnly("\x1b]0;title\x07", true));
  EXPECT_FALSE(OwnSequencesOnly("\x1b[5X", true));
  EXPECT_FALSE(OwnSequencesOnly("\xc2\x9b", true));  // C1 CSI as UTF-8
  EXPECT_FALSE(OwnSequencesOnly("\xc0\x9b", true));  // overlong
  EXPECT_FALSE(OwnSequencesOnly("\xe2\x86", true));  // cut short
  EXPECT_FALSE(OwnSequencesOnly("\xe2\x86\x90", false));
}

// ---------------------------------------------------------------------------
// Pages of a manual: ~60-character lines, as a reader shows them.

constexpr int kPageRows = kRows - 1;

std::vector<std::string> ManualLines(size_t count) {
  static const char* const kWords[] = {
      "the",   "reader", "shows",  "a",       "manual",  "page",   "of",      "text",
      "with",  "keys",   "to",     "move",    "through", "it",     "line",    "by",
      "each",  "screen", "status", "file",    "search",  "index",  "chapter", "press",
      "Enter", "for",    "more",   "options", "and",     "topics", "see",     "also"};
  std::vector<std::string> lines;
  std::string line;
  uint32_t state = 12345;
  while (lines.size() < count) {
    state = state * 1103515245u + 12345u;
    const std::string word = kWords[(state >> 16) % std::size(kWords)];
    if (line.size() + 1 + word.size() > 60) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return lines;
}

void PutText(Grid& g, int row, const std::string& text, uint8_t attr) {
  for (int c = 0; c < kColumns; ++c) {
    const size_t i = static_cast<size_t>(c);
    g.cells[row][c] = {static_cast<uint8_t>(i < text.size() ? text[i] : ' '), attr};
  }
}

// Lines top.. on rows 1-24, and a status row in black on grey saying where.
Grid ManualPage(const std::vector<std::string>& lines, size_t top) {
  Grid g;
  for (int r = 0; r < kPageRows; ++r) {
    PutText(g, r, lines[top + static_cast<size_t>(r)], 0x07);
  }
  PutText(g, kRows - 1,
          " MANUAL.TXT    Line " + std::to_string(top + 1) + " of " + std::to_string(lines.size()) +
              "    F1 Help  Esc Quit",
          0x70);
  return g;
}

struct Session {
  RenderOptions options;
  TerminalView view;
  TerminalModel model{ColourMode::kAnsi16};
  CursorView cursor = {0, 0, false};

  // Renders `want`, plays it on the model and checks the model shows it.
  std::string Show(const Grid& want) {
    std::string bytes = Render(want, cursor, options, view);
    ExpectWrapped(bytes);
    EXPECT_TRUE(OwnSequencesOnly(bytes, options.utf8));
    model.Apply(bytes);
    ExpectShows(model, want, cursor, options);
    return bytes;
  }
};

// Down: the content moves up by a delete line on row 2 (rows 3-24 move up, the
// new bottom row is written, and so is row 1), never by anything that pushes row
// 1 out upwards; the model fails a frame that would.
TEST(RendererScroll, OneLineDownTheText) {
  const auto lines = ManualLines(200);
  Session s;
  s.Show(ManualPage(lines, 10));
  const std::string first = s.Show(ManualPage(lines, 11));
  EXPECT_NE(first.find("\x1b[1;24r\r\n\x1b[M"), std::string::npos) << first;
  EXPECT_LT(first.size(), 200u);
  EXPECT_TRUE(s.view.scroll_region_set);

  const std::string next = s.Show(ManualPage(lines, 12));
  EXPECT_EQ(next.find("\x1b[1;24r"), std::string::npos) << "the region is still set";
  EXPECT_NE(next.find("\x1b[2H\x1b[M"), std::string::npos) << next;
  EXPECT_LT(next.size(), 200u);
  EXPECT_EQ(s.model.scrolls_up(), 0);
}

// Up: an insert line on row 1; the line pushed out at the region's bottom is
// kept by no terminal.
TEST(RendererScroll, OneLineUpTheText) {
  const auto lines = ManualLines(200);
  Session s;
  s.Show(ManualPage(lines, 30));
  const std::string first = s.Show(ManualPage(lines, 29));
  EXPECT_NE(first.find("\x1b[1;24r\x1b[L"), std::string::npos);  // the region homes the cursor
  EXPECT_LT(first.size(), 115u);

  const std::string next = s.Show(ManualPage(lines, 28));
  EXPECT_NE(next.find("\x1b[L"), std::string::npos);
  EXPECT_LT(next.size(), 105u);
  EXPECT_EQ(s.model.scrolls_up(), 0);
}

TEST(RendererScroll, ScrollWithTheCursorShownAndColouredRows) {
  auto lines = ManualLines(200);
  Session s;
  s.options.colours = ColourMode::kTrueColour;
  s.model = TerminalModel(ColourMode::kTrueColour);
  s.cursor = {5, 10, true};
  Grid page = ManualPage(lines, 10);
  // A coloured heading that scrolls in from below: the exposed row must be painted,
  // whatever colour the terminal filled it with.
  s.Show(page);
  for (int r = 0; r < kPageRows - 1; ++r) {
    std::copy(page.cells[r + 1], page.cells[r + 1] + kColumns, page.cells[r]);
  }
  PutText(page, kPageRows - 1, "  CHAPTER 2", 0x1F);
  EXPECT_NE(s.Show(page).find("\x1b[M"), std::string::npos);
  // And one that scrolls in from above.
  for (int r = kPageRows - 1; r > 0; --r) {
    std::copy(page.cells[r - 1], page.cells[r - 1] + kColumns, page.cells[r]);
  }
  PutText(page, 0, "  CHAPTER 1", 0x4E);
  EXPECT_NE(s.Show(page).find("\x1b[L"), std::string::npos);
}

TEST(RendererScroll, PageMoveRewritesOnlyText) {
  const auto lines = ManualLines(200);
  Session s;
  s.Show(ManualPage(lines, 0));
  const std::string bytes = s.Show(ManualPage(lines, kPageRows));
  EXPECT_LT(bytes.size(), 1600u);
  EXPECT_EQ(bytes.find("\x1b[M"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[L"), std::string::npos);
  EXPECT_LT(s.Show(ManualPage(lines, size_t{2} * kPageRows)).size(), 1600u);
}

TEST(Renderer, HandBackRestoresTheTerminal) {
  EXPECT_EQ(HandBackSequence({}).view(),
            "\x1b[?2026l\x1b"
            "7\x1b[r\x1b"
            "8\x1b[0m\x1b[?7h\x1b[?25h");
  struct Case {
    const char* name;
    HandBackPlace place;
    int row;  // where the cursor ends up, 0-based
    int column;
    int scrolls;  // line feeds that scrolled the screen
  };
  const Case cases[] = {
      {"left where it is", {}, 4, 4, 0},
      {"hidden in column 1 of the last row (after ^C)", {0, 24, false}, 24, 0, 0},
      // The page moves up a row rather than anything of it being written over.
      {"column 80 of the last row (after the status row)", {79, 24, true}, 24, 0, 1},
      {"inside a row of the scroll region", {28, 7, true}, 8, 0, 0},
      {"on the region's last row", {3, 23, true}, 24, 0, 0},
  };
  const auto lines = ManualLines(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.cursor = {79, 24, false};
    s.Show(ManualPage(lines, 10));
    s.Show(ManualPage(lines, 11));  // sets the scroll region
    // As after a frame cut short by a signal.
    s.model.Apply(kOpen + "\x1b[5;5H");
    const int scrolls = s.model.scrolls_up();
    // The model fails a cursor shape set, and any scroll but the whole screen's.
    s.model.ApplyHandBack(HandBackSequence(c.place).view());
    ExpectNoProblems(s.model);
    EXPECT_FALSE(s.model.synchronized());
    EXPECT_TRUE(s.model.full_region());
    EXPECT_TRUE(s.model.autowrap());
    EXPECT_TRUE(s.model.cursor_visible());
    EXPECT_EQ(s.model.sgr(), kDefaultColours);
    EXPECT_EQ(s.model.row(), c.row);
    EXPECT_EQ(s.model.column(), c.column);
    EXPECT_EQ(s.model.scrolls_up() - scrolls, c.scrolls);
  }
}

// The cursor is shown in the user's own shape: no output ever sets one
// (DECSCUSR, CSI Ps SP q), neither a frame, shown cursor or hidden, nor a
// hand-back.
// The size notice and the last frame in a terminal too small for the screen:
// what the model shows, from a terminal that showed a page.
Grid BlankGrid() {
  Grid g;
  for (auto& row : g.cells) {
    std::fill(std::begin(row), std::end(row), Cell{' ', 0x07});
  }
  return g;
}

void PutText(Grid& g, int row, std::string_view text) {
  for (size_t c = 0; c < text.size(); ++c) {
    g.cells[row][c] = {static_cast<uint8_t>(text[c]), 0x07};
  }
}

// A model of a terminal that shows a page drawn in `view`.
TerminalModel ShowingAPage(const RenderOptions& options, TerminalView& view) {
  TerminalModel model(options.colours);
  model.Apply(Render(LetterGrid(), {0, 0, false}, options, view));
  return model;
}

TEST(RendererNotice, ClearsTheTerminalAndNamesBothSizes) {
  const RenderOptions options;
  TerminalView view;
  TerminalModel model = ShowingAPage(options, view);
  auto out = std::make_unique<FrameBuffer>();
  RenderSizeNotice(132, 9, view, *out);
  const std::string bytes(out->view());
  EXPECT_TRUE(OwnSequencesOnly(bytes, options.utf8));
  model.Apply(bytes);
  Grid want = BlankGrid();
  PutText(want, 0, "kvreader needs a terminal");
  PutText(want, 1, "of at least 80x25;");
  PutText(want, 2, "this one is 132x9.");
  ExpectShows(model, want, {18, 2, false}, options);
  EXPECT_EQ(model.row(), 2);
  EXPECT_EQ(model.column(), 18) << "the cursor after the last line";
  EXPECT_FALSE(view.known) << "the page is drawn anew when the terminal grows";

  out->Clear();
  RenderAfterNotice("^C", *out);
  model.Apply(out->view());
  PutText(want, 2, "this one is 132x9.^C");
  ExpectShows(model, want, {0, 3, false}, options);
  EXPECT_EQ(model.row(), 3);
  EXPECT_EQ(model.column(), 0);
}

TEST(RendererNotice, LastFrameOfABlankScreenClearsTheTerminal) {
  const RenderOptions options;
  TerminalView view;
  TerminalModel model = ShowingAPage(options, view);
  auto out = std::make_unique<FrameBuffer>();
  RenderClearedTerminal(view, *out);
  EXPECT_TRUE(OwnSequencesOnly(out->view(), options.utf8));
  model.Apply(out->view());
  ExpectShows(model, BlankGrid(), {0, 0, false}, options);
  EXPECT_EQ(model.row(), 0);
  EXPECT_EQ(model.column(), 0);
  EXPECT_FALSE(view.known);
}

TEST(Renderer, NeverSetsTheCursorShape) {
  auto sets_shape = [](std::string_view bytes) {
    for (size_t at = bytes.find(" q"); at != std::string_view::npos;
         at = bytes.find(" q", at + 1)) {
      size_t start = at;
      while (start > 0 && bytes[start - 1] >= '0' && bytes[start - 1] <= '9') {
        --start;
      }
      if (start >= 2 && bytes.substr(start - 2, 2) == "\x1b[") {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(sets_shape("ab\x1b[3 qc"));
  ASSERT_TRUE(sets_shape("\x1b[ q"));
  ASSERT_FALSE(sets_shape("a q \x1b[3m q"));
  const auto lines = ManualLines(100);
  for (const bool visible : {true, false}) {
    TerminalView view;
    for (const int top : {0, 1, 0, 24, 76}) {
      const std::string bytes = Render(ManualPage(lines, static_cast<size_t>(top)), {3, 7, visible},
                                       RenderOptions{}, view);
      EXPECT_FALSE(sets_shape(bytes)) << bytes;
    }
  }
  for (const HandBackPlace& place :
       {HandBackPlace{}, HandBackPlace{0, 24, false}, HandBackPlace{79, 24, true}}) {
    EXPECT_FALSE(sets_shape(HandBackSequence(place).view()));
  }
}

// The model fails what would put a line of the screen into the user's
// scrollback, and moves lines for IL and DL as terminals do.
TEST(TerminalModelTest, FailsLinesPushedIntoTheScrollback) {
  const std::string region = kOpen + "\x1b[?7l\x1b[1;24r";
  const std::string kept[] = {
      "\x1b[24H\n",            // a line feed at the bottom of rows 1-24
      "\x1b[24H\033D",         // IND
      "\x1b[24H\033E",         // NEL
      "\x1b[H\x1b[M",          // a delete line on row 1 (xterm)
      "\x1b[2;24r\x1b[24H\n",  // a line feed at the bottom of any region (tmux)
      "\x1b[r\x1b[25H\n",      // the whole screen, in a frame
  };
  for (const std::string& bytes : kept) {
    SCOPED_TRACE(bytes);
    TerminalModel model(ColourMode::kAnsi16);
    model.Apply(region + bytes);
    EXPECT_FALSE(model.TakeProblems().empty());
  }
  TerminalModel model(ColourMode::kAnsi16);
  model.Apply(region + "\x1b[2H\x1b[M\x1b[H\x1b[L\x1b[23H\n");
  ExpectNoProblems(model);
  // The hand-back may scroll the whole screen, on purpose; no region.
  model.ApplyHandBack("\x1b[r\x1b[25H\n");
  ExpectNoProblems(model);
  model.ApplyHandBack("\x1b[1;24r\x1b[24H\n");
  EXPECT_FALSE(model.TakeProblems().empty());
}

TEST(TerminalModelTest, InsertAndDeleteLinesInTheRegion) {
  // Rows 1-25 hold "0" to "O", the row's number in base 25.
  std::string draw = kOpen + "\x1b[?7l\x1b[0m";
  for (int r = 0; r < kRows; ++r) {
    draw += "\x1b[" + std::to_string(r + 1) + "H" + "0123456789ABCDEFGHIJKLMNO"[r];
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string rows;  // column 1 of rows 1-25 afterwards; '?' a row nobody vouches for
    int column;        // the cursor's afterwards
  };
  const Case cases[] = {
      {"DL on row 2", "\x1b[1;24r\x1b[2H\x1b[M", "023456789ABCDEFGHIJKLMN?O", 0},
      {"IL on row 1", "\x1b[1;24r\x1b[L", "?0123456789ABCDEFGHIJKLMO", 0},
      {"3 lines", "\x1b[1;24r\x1b[22H\x1b[3M", "0123456789ABCDEFGHIJK???O", 0},
      {"more than are left", "\x1b[1;24r\x1b[23H\x1b[9L", "0123456789ABCDEFGHIJKL??O", 0},
      {"below the region: nothing", "\x1b[1;24r\x1b[25;3H\x1b[M", "0123456789ABCDEFGHIJKLMNO", 2},
      {"from column 5: xterm and tmux disagree", "\x1b[1;24r\x1b[3;5H\x1b[M",
       "013456789ABCDEFGHIJKLMN?O", TerminalModel::kUnknownColumn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalModel model(ColourMode::kAnsi16);
    model.Apply(draw + c.bytes);
    ExpectNoProblems(model);
    std::string rows;
    for (int r = 0; r < kRows; ++r) {
      rows += model.At(r, 0).painted ? model.At(r, 0).glyph : "?";
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(model.column(), c.column);
  }
}

// ---------------------------------------------------------------------------
// Random screens and changes, checked on the model: whatever the renderer decides
// to send or skip, the terminal has to end up showing the wanted grid.

class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state_;
};

Cell RandomCell(Rng& rng) {
  // Few distinct values, so runs, gaps and blank tails turn up often.
  static constexpr uint8_t kChars[] = {' ', ' ', ' ', 'a', 'b', 0x00, 0xFF, 0x1B, 0xB0, 0xCD};
  static constexpr uint8_t kAttrs[] = {0x07, 0x07, 0x07, 0x1E, 0x70, 0x87, 0x0F, 0x17};
  return {kChars[rng.Below(std::size(kChars))], kAttrs[rng.Below(std::size(kAttrs))]};
}

void RandomRow(Rng& rng, Cell* row) {
  const int length = rng.Below(kColumns + 1);
  const Cell fill = rng.Below(3) == 0 ? RandomCell(rng) : Cell{' ', 0x07};
  for (int c = 0; c < kColumns; ++c) {
    row[c] = c < length ? RandomCell(rng) : fill;
  }
}

void Mutate(Rng& rng, Grid& g, CursorView& cursor, TerminalView& view) {
  switch (rng.Below(8)) {
    case 0:
    case 1:
      for (int n = rng.Below(20) + 1; n > 0; --n) {
        g.cells[rng.Below(kRows)][rng.Below(kColumns)] = RandomCell(rng);
      }
      break;
    case 2:
      RandomRow(rng, g.cells[rng.Below(kRows)]);
      break;
    case 3:  // scroll up
      for (int r = 0; r < kPageRows - 1; ++r) {
        std::copy(g.cells[r + 1], g.cells[r + 1] + kColumns, g.cells[r]);
      }
      RandomRow(rng, g.cells[kPageRows - 1]);
      break;
    case 4:  // scroll down
      for (int r = kPageRows - 1; r > 0; --r) {
        std::copy(g.cells[r - 1], g.cells[r - 1] + kColumns, g.cells[r]);
      }
      RandomRow(rng, g.cells[0]);
      break;
    case 5:
      cursor = {rng.Below(kColumns), rng.Below(kRows), rng.Below(3) != 0};
      break;
    case 6:
      for (int r = 0; r < kRows; ++r) {
        RandomRow(rng, g.cells[r]);
      }
      break;
    default:  // otherwise the frame stays as it was
      if (rng.Below(4) == 0) {
        view.Invalidate();
      }
      break;
  }
}

TEST(RendererModel, RandomChangesReachTheWantedScreen) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Rng rng(seed);
    Session s;
    s.options.utf8 = seed % 4 != 0;
    s.options.colours = static_cast<ColourMode>(seed % 3);
    s.options.default_attribute = seed % 5 == 0 ? 0x1E : 0x07;
    s.model = TerminalModel(s.options.colours);
    Grid want;
    for (int r = 0; r < kRows; ++r) {
      RandomRow(rng, want.cells[r]);
    }
    for (int step = 0; step < 15 && !::testing::Test::HasFailure(); ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      s.Show(want);
      EXPECT_EQ(Render(want, s.cursor, s.options, s.view), "");
      Mutate(rng, want, s.cursor, s.view);
    }
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
}

TEST(Renderer, LargestFrameFits) {
  Grid want;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      // 3-byte glyphs, and every neighbour in another blinking truecolour attribute.
      want.cells[r][c] = {0xB0, static_cast<uint8_t>((r + c) % 2 != 0 ? 0xFF : 0xFE)};
    }
  }
  Session s;
  s.options.colours = ColourMode::kTrueColour;
  s.model = TerminalModel(ColourMode::kTrueColour);
  s.cursor = {79, 24, true};
  EXPECT_GT(s.Show(want).size(), size_t{kRows} * kColumns * 40);
  for (int r = 0; r < kRows; ++r) {
    for (int c = r % 2; c < kColumns; c += 2) {
      want.cells[r][c].attr ^= 0x70;
    }
  }
  s.Show(want);
}

TEST(FrameBuffer, DropsWhatDoesNotFit) {
  auto out = std::make_unique<FrameBuffer>();
  const std::string big(FrameBuffer::kCapacity - 2, 'x');
  out->Append(big);
  out->Append("abc");
  EXPECT_TRUE(out->overflowed());
  EXPECT_EQ(out->size(), big.size());
  out->Append('y');
  out->Append('z');
  out->Append('!');
  EXPECT_EQ(out->size(), FrameBuffer::kCapacity);
  EXPECT_EQ(out->view().substr(out->size() - 2), "yz");
  out->Clear();
  EXPECT_FALSE(out->overflowed());
  EXPECT_EQ(out->size(), 0u);
}

}  // namespace
}  // namespace console
