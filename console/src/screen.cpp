#include "screen.h"

#include <cstring>

namespace console {
namespace {

// Fills `count` cells from `dest` with `cell`, four cells to a store.
void FillCells(Cell* dest, int count, Cell cell) {
  const Cell four[4] = {cell, cell, cell, cell};
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    std::memcpy(dest + i, four, sizeof four);
  }
  for (; i < count; ++i) {
    dest[i] = cell;
  }
}

// 07h bell, 08h backspace, 0Ah line feed and 0Dh carriage return act; every
// other byte shows its glyph.
constexpr bool IsControl(uint8_t ch) {
  return ch < 0x0E && ((1u << ch) & (1u << 0x07 | 1u << 0x08 | 1u << 0x0A | 1u << 0x0D)) != 0;
}

// True when one of the eight bytes from `p` is below 0Eh.
bool AnyBelow0E(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  constexpr uint64_t kOnes = 0x0101010101010101u;
  return ((word - kOnes * 0x0E) & ~word & kOnes * 0x80) != 0;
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
    FillCells(cells, kColumns, Cell{' ', attribute});
  }
  column = 0;
  row = 0;
}

void Screen::ClearToLineEnd() {
  FillCells(grid.cells[row] + column, kColumns - column, Cell{' ', attribute});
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
    // Eight at a time while none of them is below 0Eh, as every byte that acts is.
    while (n + 8 <= limit && !AnyBelow0E(bytes + i + n)) {
#pragma GCC unroll 8
      for (size_t k = 0; k < 8; ++k) {
        cell[n + k] = Cell{bytes[i + n + k], attr};
      }
      n += 8;
    }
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
  FillCells(grid.cells[kRows - 1], kColumns, Cell{' ', attribute});
}

}  // namespace console
