// The screen model: writing, wrapping, scrolling, control codes and colours.
#include "screen.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace console {
namespace {

using kvtest::RowText;

// Fills every row with its own letter so a scroll shows.
Screen Lettered() {
  Screen s;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      // Row r holds letter 'A' + r in attribute 07h, so row 1 reads all 'A' and row 25 all 'Y'; a
      // scroll shows up as row 1 turning to 'B'.
      s.grid.cells[r][c] = Cell{static_cast<uint8_t>('A' + r), 0x07};
    }
  }
  return s;
}

TEST(Screen, SeventyTwoCharactersFromColumn8OfRow25StayThe73rdScrolls) {
  Screen s = Lettered();
  s.attribute = 0x1E;
  s.MoveCursor(8, 25);
  // MoveCursor takes 1-based positions, so column 8 is index 7, and the 72 stars fill indexes 7 to
  // 78, leaving the cursor on index 79 without wrapping.
  s.Write(std::string(72, '*'));
  EXPECT_EQ(s.grid.cells[24][78].ch, '*');  // column 79
  EXPECT_EQ(s.grid.cells[24][79].ch, 'Y');  // column 80 untouched
  EXPECT_EQ(s.column, 79);
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(RowText(s.grid, 1), std::string(80, 'A'));  // no scroll
  // The 73rd glyph lands on index 79, which pushes the column to 80 and wraps it at once; on the
  // last row that wrap scrolls, so old row 25 (7 'Y', 72 stars and '#') moves up to row 24.
  s.Write('#');
  EXPECT_EQ(RowText(s.grid, 1), std::string(80, 'B'));  // scrolled one row
  EXPECT_EQ(RowText(s.grid, 24), std::string(7, 'Y') + std::string(72, '*') + "#");
  EXPECT_EQ(RowText(s.grid, 25), std::string(80, ' '));
  EXPECT_EQ(s.grid.cells[24][0].attr, 0x1E);  // the new row in the current attribute
  EXPECT_EQ(s.column, 0);
  EXPECT_EQ(s.row, 24);
}

TEST(Screen, SeventyNineCharactersAndNewLineOnRows1To24NeverScroll) {
  Screen s = Lettered();
  for (int row = 1; row <= 24; ++row) {
    s.MoveCursor(1, row);
    // 79 glyphs stop one short of the wrap, so the following CR LF is the only line feed and row
    // 24 steps onto row 25 without scrolling.
    s.Write(std::string(79, static_cast<char>('a' + row - 1)));
    s.Write("\r\n");
    EXPECT_EQ(s.row, row) << row;  // 0-based: the next row
    EXPECT_EQ(s.column, 0) << row;
  }
  EXPECT_EQ(RowText(s.grid, 1), std::string(79, 'a') + "A");
  EXPECT_EQ(RowText(s.grid, 24), std::string(79, 'x') + "X");
  EXPECT_EQ(RowText(s.grid, 25), std::string(80, 'Y'));
}

TEST(Screen, WrapsAfterColumn80AndScrollsBelowRow25) {
  Screen s = Lettered();
  s.MoveCursor(1, 1);
  // 80 dots fill row 1 and wrap; the last 5 land on row 2, leaving the cursor on column index 5.
  s.Write(std::string(85, '.'));
  EXPECT_EQ(RowText(s.grid, 2), std::string(5, '.') + std::string(75, 'B'));
  EXPECT_EQ(s.column, 5);
  EXPECT_EQ(s.row, 1);
  s.MoveCursor(1, 24);
  // 80 dashes fill row 24 and wrap to row 25; the next 80 fill it and wrap again, which scrolls.
  // Both dash rows move up one, and the dotted row 2 becomes row 1.
  s.Write(std::string(160, '-'));  // fills 24 and 25, then wraps below 25
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.column, 0);
  EXPECT_EQ(RowText(s.grid, 23), std::string(80, '-'));
  EXPECT_EQ(RowText(s.grid, 24), std::string(80, '-'));
  EXPECT_EQ(RowText(s.grid, 1), std::string(5, '.') + std::string(75, 'B'));
}

struct ControlCase {
  const char* what;
  int column, row;  // 1-based start
  std::string bytes;
  int end_column, end_row;  // 1-based
  int bells;
  bool scrolled;
};

TEST(Screen, ControlCodes) {
  const ControlCase cases[] = {
      {"bell beeps, no glyph, no move", 10, 5, "\a", 10, 5, 1, false},
      {"backspace moves left", 10, 5, "\b", 9, 5, 0, false},
      {"backspace stops at column 1", 1, 5, "\b\b", 1, 5, 0, false},
      {"CR to column 1", 40, 5, "\r", 1, 5, 0, false},
      {"LF one row down, same column", 40, 5, "\n", 40, 6, 0, false},
      {"LF on row 25 scrolls", 40, 25, "\n", 40, 25, 0, true},
      {"tab is a glyph", 10, 5, "\t", 11, 5, 0, false},
      {"escape is a glyph", 10, 5, "\x1b", 11, 5, 0, false},
      {"NUL is a glyph", 10, 5, std::string(1, '\0'), 11, 5, 0, false},
  };
  for (const ControlCase& c : cases) {
    Screen s = Lettered();
    s.MoveCursor(c.column, c.row);
    s.Write(c.bytes);
    EXPECT_EQ(s.column + 1, c.end_column) << c.what;
    EXPECT_EQ(s.row + 1, c.end_row) << c.what;
    EXPECT_EQ(s.bells, c.bells) << c.what;
    // A scroll moves row 2 ('B') into row 1, so a 'B' at the top cell shows that a scroll
    // happened.
    EXPECT_EQ(s.grid.cells[0][0].ch == 'B', c.scrolled) << c.what;
    // Only a glyph advances the column by exactly one. For backspace, CR and LF, the start cell
    // keeps its letter or a blank, which never equals the control byte.
    const bool glyph = c.end_column == c.column + 1;
    EXPECT_EQ(s.grid.cells[c.row - 1][c.column - 1].ch == static_cast<uint8_t>(c.bytes[0]), glyph)
        << c.what;
  }
}

// The writing rules one byte at a time, as plainly as they can be put: what
// Screen::Write must match however it goes about it.
struct ReferenceScreen {
  Grid grid;
  int column = 0;
  int row = 0;
  int bells = 0;

  // The scroll happens only when the row would pass the last row. The new bottom row is blanked in
  // the attribute given at that moment, not the one that was current when the text began.
  void LineFeed(uint8_t attr) {
    if (++row == kRows) {
      row = kRows - 1;
      for (int r = 1; r < kRows; ++r) {
        std::copy(grid.cells[r], grid.cells[r] + kColumns, grid.cells[r - 1]);
      }
      std::fill(grid.cells[kRows - 1], grid.cells[kRows - 1] + kColumns, Cell{' ', attr});
    }
  }
  void Write(uint8_t ch, uint8_t attr) {
    if (ch == 0x07) {
      ++bells;
    } else if (ch == 0x08) {
      column = column > 0 ? column - 1 : 0;
    } else if (ch == 0x0D) {
      column = 0;
    } else if (ch == 0x0A) {
      LineFeed(attr);
    } else {
      // The glyph is stored before the column advances. A column that reaches kColumns wraps at
      // once, so the cursor never rests past index 79.
      grid.cells[row][column] = {ch, attr};
      if (++column == kColumns) {
        column = 0;
        LineFeed(attr);
      }
    }
  }
};

// Texts full of control codes and long runs, written in pieces of any size from
// anywhere on the screen, in changing colours.
TEST(Screen, WritesMatchTheRulesByteForByte) {
  static constexpr uint8_t kBytes[] = {'a',  'b',  ' ',  0x07, 0x08, 0x0A, 0x0D, 0x00,
                                       0x09, 0x0B, 0x0C, 0x0E, 0x1B, 0x7F, 0xB0, 0xFF};
  // A fixed seed makes every run write the same texts, so a failing trial and piece can be
  // reproduced. below(n) steps a linear congruential generator and takes its bits from bit 8 up.
  uint32_t state = 7;
  auto below = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int trial = 0; trial < 300; ++trial) {
    Screen s = Lettered();
    ReferenceScreen ref;
    // The reference starts from the same lettered grid and cursor, so any difference comes from
    // the writes alone.
    ref.grid = s.grid;
    s.MoveCursor(static_cast<int>(below(kColumns)) + 1, static_cast<int>(below(kRows)) + 1);
    ref.column = s.column;
    ref.row = s.row;
    for (int piece = 0; piece < 8; ++piece) {
      // The attribute changes before each piece, so rows blanked by a later scroll must take the
      // colour current at that write.
      s.attribute = static_cast<uint8_t>(below(256));
      std::string text;
      // One piece in four is up to 399 bytes long, enough to wrap and scroll several times; the
      // rest are under 12.
      const uint32_t length = below(4) == 0 ? below(400) : below(12);
      const bool plain = below(2) == 0;  // long runs of glyphs only
      for (uint32_t k = 0; k < length; ++k) {
        text += static_cast<char>(plain ? 'a' + below(26) : kBytes[below(std::size(kBytes))]);
      }
      s.Write(text);
      for (const char c : text) {
        ref.Write(static_cast<uint8_t>(c), s.attribute);
      }
      ASSERT_EQ(s.grid, ref.grid) << "trial " << trial << " piece " << piece;
      ASSERT_EQ(s.column, ref.column) << "trial " << trial << " piece " << piece;
      ASSERT_EQ(s.row, ref.row) << "trial " << trial << " piece " << piece;
      ASSERT_EQ(s.bells, ref.bells) << "trial " << trial << " piece " << piece;
    }
  }
}

TEST(Screen, ColourRules) {
  struct Case {
    uint8_t before;
    bool text;  // SetTextColour, else SetBackColour
    uint8_t colour;
    uint8_t after;
  };
  // In the text cases the low four bits become the text colour, and any colour of 16 or more sets
  // 80h: 30 is 16 + 14, giving 9Eh from 10h, while 4 clears the 80h of 9Fh to give 14h. In the
  // back cases only bits 4 to 6 change, using the colour's low three bits: 9 acts as 1, so 1Eh
  // stays 1Eh.
  const Case cases[] = {
      {0x07, true, 14, 0x0E}, {0x17, true, 14, 0x1E}, {0x9F, true, 4, 0x14},
      {0x10, true, 30, 0x9E}, {0x07, true, 16, 0x80}, {0x1E, true, 0x8F, 0x9F},
      {0x8E, false, 1, 0x9E}, {0x1E, false, 9, 0x1E}, {0x7F, false, 0, 0x0F},
      {0x0E, false, 7, 0x7E},
  };
  for (const Case& c : cases) {
    Screen s;
    s.attribute = c.before;
    if (c.text) {
      s.SetTextColour(c.colour);
    } else {
      s.SetBackColour(c.colour);
    }
    EXPECT_EQ(s.attribute, c.after) << std::hex << "before " << int(c.before) << " colour "
                                    << int(c.colour) << (c.text ? " text" : " back");
  }
  // Any start attribute becomes yellow on blue with text colour 14 then back 1.
  for (int start = 0; start < 256; ++start) {
    Screen s;
    s.attribute = static_cast<uint8_t>(start);
    s.SetTextColour(14);
    s.SetBackColour(1);
    ASSERT_EQ(s.attribute, 0x1E) << start;
  }
}

TEST(Screen, ClearToLineEndFromMidRowKeepsTheCursor) {
  Screen s = Lettered();
  s.attribute = 0x1E;
  s.MoveCursor(40, 3);
  // Clearing starts at index 39, the cursor's own cell, and runs to index 79 in the current
  // attribute, while index 38 keeps 07h.
  s.ClearToLineEnd();
  EXPECT_EQ(RowText(s.grid, 3), std::string(39, 'C') + std::string(41, ' '));
  EXPECT_EQ(s.grid.cells[2][38].attr, 0x07);
  EXPECT_EQ(s.grid.cells[2][39].attr, 0x1E);
  EXPECT_EQ(s.grid.cells[2][79].attr, 0x1E);
  EXPECT_EQ(s.column, 39);
  EXPECT_EQ(s.row, 2);
}

TEST(Screen, ClearBlanksAllInTheAttributeAndHomesTheCursor) {
  Screen s = Lettered();
  s.attribute = 0x1E;
  s.MoveCursor(50, 20);
  s.Clear();
  for (const auto& row : s.grid.cells) {
    for (const Cell& c : row) {
      ASSERT_EQ(c, (Cell{' ', 0x1E}));
    }
  }
  EXPECT_EQ(s.column, 0);
  EXPECT_EQ(s.row, 0);
}

TEST(Screen, MoveCursorIgnoresPositionsOffTheScreen) {
  Screen s;
  s.MoveCursor(10, 10);
  // Valid positions are columns 1 to 80 and rows 1 to 25. A zero or out-of-range value on either
  // axis leaves the cursor at index (9, 9) from the first move.
  for (const auto& [column, row] :
       {std::pair{0, 5}, {5, 0}, {81, 1}, {1, 26}, {0, 0}, {255, 255}}) {
    s.MoveCursor(column, row);
    EXPECT_EQ(s.column, 9) << column << "," << row;
    EXPECT_EQ(s.row, 9) << column << "," << row;
  }
  s.MoveCursor(80, 25);
  EXPECT_EQ(s.column, 79);
  EXPECT_EQ(s.row, 24);
}

}  // namespace
}  // namespace console
