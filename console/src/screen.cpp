#include "screen.h"

#include <algorithm>

namespace console {

void Screen::SetTextColour(uint8_t colour) {
  attribute = colour < 16 ? static_cast<uint8_t>((attribute & 0x70) | colour)
                          : static_cast<uint8_t>((attribute & 0x70) | (colour & 0x0F) | 0x80);
}

void Screen::SetBackColour(uint8_t colour) {
  attribute = static_cast<uint8_t>((attribute & 0x8F) | ((colour & 7) << 4));
}

void Screen::Clear() {
  for (auto& cells : grid.cells) {
    std::fill(std::begin(cells), std::end(cells), Cell{' ', attribute});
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
  switch (ch) {
    case 0x07:
      ++bells;
      return;
    case 0x08:
      column = column > 0 ? column - 1 : 0;
      return;
    case 0x0D:
      column = 0;
      return;
    case 0x0A:
      LineFeed();
      return;
    default:
      break;
  }
  grid.cells[row][column] = Cell{ch, attribute};
  if (++column == kColumns) {
    column = 0;
    LineFeed();
  }
}

void Screen::Write(std::string_view text) {
  for (const char c : text) {
    Write(static_cast<uint8_t>(c));
  }
}

void Screen::LineFeed() {
  if (row + 1 < kRows) {
    ++row;
  } else {
    ScrollUp();
  }
}

void Screen::ScrollUp() {
  for (int r = 1; r < kRows; ++r) {
    std::copy(std::begin(grid.cells[r]), std::end(grid.cells[r]), grid.cells[r - 1]);
  }
  std::fill(std::begin(grid.cells[kRows - 1]), std::end(grid.cells[kRows - 1]),
            Cell{' ', attribute});
}

}  // namespace console
