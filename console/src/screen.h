// The screen model: the grid, the cursor and the attribute, with the PC
// console's rules for writing, wrapping and scrolling. Pure: no terminal here.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/grid.h"

namespace console {

class Screen {
 public:
  void SetTextColour(uint8_t colour);
  void SetBackColour(uint8_t colour);
  void Clear();
  void ClearToLineEnd();
  // 1-based; a position off the screen is ignored.
  void MoveCursor(int column, int row);
  void Write(uint8_t ch);
  void Write(std::string_view text);

  Grid grid;
  int column = 0;  // 0-based cursor
  int row = 0;
  uint8_t attribute = 0x07;
  int bells = 0;  // 07h written since the terminal last beeped

 private:
  // The row a line feed on `from_row` leads to; below row 25 the screen scrolls.
  int LineFeed(int from_row);
  void ScrollUp();
};

}  // namespace console
