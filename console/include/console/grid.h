// The 80x25 text screen as the console keeps it: cells of (character, attribute).
#pragma once

#include <cstdint>

namespace console {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// One screen cell: a code page 437 character byte and a PC attribute byte
// (foreground bits 0-3, background bits 4-6, blink bit 7).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Rows and columns are 0-based here; the console's public operations are 1-based.
struct Grid {
  Cell cells[kRows][kColumns];
  friend bool operator==(const Grid&, const Grid&) = default;
};

// Where the terminal's cursor should stand and whether it shows.
struct CursorView {
  int column = 0;       // 0-based
  int row = 0;          // 0-based
  bool visible = true;  // in the user's own shape
};

}  // namespace console
