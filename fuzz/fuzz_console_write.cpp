// Writes arbitrary bytes to the console from arbitrary cursor positions and
// checks that the cursor never leaves the screen.
//
// Input format: 00h c r moves the cursor to (c, r) (any values, off-screen ones
// included), 01h a sets the attribute, 02h clears to the line end, 03h clears the
// screen; every other byte is written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "screen.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void CheckCursor(const console::Screen& s) {
  Check(s.column >= 0 && s.column < console::kColumns);
  Check(s.row >= 0 && s.row < console::kRows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static console::Screen screen;
  screen = console::Screen{};
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0x00 && i + 2 < size) {
      screen.MoveCursor(data[i + 1], data[i + 2]);
      i += 2;
    } else if (b == 0x01 && i + 1 < size) {
      screen.attribute = data[++i];
      screen.SetTextColour(data[i]);
      screen.SetBackColour(data[i]);
    } else if (b == 0x02) {
      screen.ClearToLineEnd();
    } else if (b == 0x03) {
      screen.Clear();
      Check(screen.column == 0 && screen.row == 0);
    } else {
      const int row = screen.row;
      const int column = screen.column;
      screen.Write(b);
      if (b >= 0x20 || b == 0x1B) {
        // The glyph stands where the cursor was, a row higher if it scrolled.
        const bool scrolled = row == console::kRows - 1 && column == console::kColumns - 1;
        Check(screen.grid.cells[scrolled ? row - 1 : row][column].ch == b);
      }
    }
    CheckCursor(screen);
  }
  return 0;
}
