#include "screen.h"

#include <algorithm>
#include <cstring>

namespace console {
namespace {

// 07h bell, 08h backspace, 0Ah line feed and 0Dh carriage return act; every
// other byte shows its glyph.
constexpr bool IsControl(uint8_t ch) {
  return ch < 0x0E && ((1u << ch) & (1u << 0x07 | 1u << 0x08 | 1u << 0x0A | 1u << 0x0D)) != 0;
}

}  // namespace

void Screen::SetTextColour(uint8_t colour) {
  attribute = colour < 16 ? static_cast<uint8_t>((attribute & 0x70) | colour)
                          : static_cast<uint8_t>((attribute & 0x70) | (colour & 0x0F) | 0x80);
}

void Screen::SetBackColour(uint8_t colour) {
  attribute = static_cast<uint8_t>((attribute & 0x8F) | ((colour & 7) << 4));
}

void Screen::Clear() {
  for (Cell* cells : grid.cells) {
    std::fill(cells, cells + kColumns, Cell{' ', attribute});
  }
  column = 0;
  row = 0;
}

void Screen::ClearToLineEnd() {
  std::fill(grid.cells[row] + column, grid.cells[row] + kColumns, Cell{' ', attribute});
}

void Screen::MoveCursor(int to_column, int to_row) {
  if (to_column < 1 || to_column > kColumns || to_row < 1 || to_row > kRows) {
    return;
  }
  column = to_column - 1;
  row = to_row - 1;
}

void Screen::Write(uint8_t ch) {
  const char c = static_cast<char>(ch);
  Write(std::string_view(&c, 1));
}

// Glyphs go in whole runs, up to the next control code or the row's end. The
// cursor lives in locals meanwhile: a store to a cell may alias any byte, so
// the members would be read again for every character.
void Screen::Write(std::string_view text) {
  int r = row;
  int c = column;
  const uint8_t attr = attribute;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t ch = bytes[i];
    if (IsControl(ch)) {
      ++i;
      switch (ch) {
        case 0x07:
          ++bells;
          break;
        case 0x08:
          c = c > 0 ? c - 1 : 0;
          break;
        case 0x0D:
          c = 0;
          break;
        default:  // 0x0A
          r = LineFeed(r);
          break;
      }
      continue;
    }
    const size_t room = static_cast<size_t>(kColumns - c);
    const size_t limit = size - i < room ? size - i : room;
    Cell* cell = grid.cells[r] + c;
    size_t n = 0;
    while (n < limit && !IsControl(bytes[i + n])) {
      cell[n] = Cell{bytes[i + n], attr};
      ++n;
    }
    i += n;
    c += static_cast<int>(n);
    if (c == kColumns) {  // writing in column 80 moves on to the next row at once
      c = 0;
      r = LineFeed(r);
    }
  }
  row = r;
  column = c;
}

int Screen::LineFeed(int from_row) {
  if (from_row + 1 < kRows) {
    return from_row + 1;
  }
  ScrollUp();
  return from_row;
}

void Screen::ScrollUp() {
  std::memmove(grid.cells[0], grid.cells[1], sizeof grid.cells[0] * (kRows - 1));
  std::fill(grid.cells[kRows - 1], grid.cells[kRows - 1] + kColumns, Cell{' ', attribute});
}

}  // namespace console
