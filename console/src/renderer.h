// Turns the grid the program draws into the bytes that make a terminal show it,
// sending only what differs from what the terminal already shows. Pure: grids in,
// bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/display.h"
#include "console/grid.h"

namespace console {

struct RenderOptions {
  bool utf8 = true;  // code page 437 glyphs as UTF-8; otherwise ASCII stand-ins
  ColourMode colours = ColourMode::kAnsi16;
  // Cells in this attribute are drawn in the terminal's own default colours.
  // Cells already on screen keep the colours they were drawn in, so after
  // changing it call TerminalView::Invalidate().
  uint8_t default_attribute = 0x07;
};

// What the renderer believes the terminal shows now. Starts out unknown, which
// makes the next frame clear the terminal and draw every cell.
struct TerminalView {
  Grid shown;
  bool known = false;      // false: the terminal's content, modes and SGR are unknown
  int sgr_attribute = -1;  // attribute whose SGR is in effect; -1 unknown
  int cursor_column = -1;  // 0-based terminal cursor position; -1 unknown
  int cursor_row = -1;
  int cursor_visible = -1;         // 1 shown, 0 hidden, -1 unknown
  bool scroll_region_set = false;  // a scroll region of rows 1-24 is in force

  // Forget everything: the next frame draws the whole screen anew.
  void Invalidate() { *this = TerminalView{}; }
};

// A fixed-capacity byte buffer for one frame; never allocates.
class FrameBuffer {
 public:
  static constexpr size_t kCapacity = size_t{128} * 1024;
  void Append(std::string_view s);
  void Append(char c);
  void Clear() {
    size_ = 0;
    overflowed_ = false;
  }
  // True when an Append did not fit and was dropped. RenderFrame's largest
  // possible frame fits, so this stays false for frames.
  bool overflowed() const { return overflowed_; }
  size_t size() const { return size_; }
  const char* data() const { return data_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char data_[kCapacity];
  size_t size_ = 0;
  bool overflowed_ = false;
};

// The ANSI colour number (0-7 normal, 8-15 bright) of PC colour `pc` (0-15).
// The two orders differ only in where red and blue sit: bits 0 and 2 swap.
constexpr int PcToAnsiColour(int pc) {
  return (pc & 0x0A) | ((pc & 1) << 2) | ((pc >> 2) & 1);
}

// Appends to `out` the bytes that bring the terminal from `view` to `want` with
// the cursor as `cursor` says, and updates `view` to match. Appends nothing when
// the terminal already shows it all. A non-empty frame is wrapped in a
// synchronized update (mode 2026).
void RenderFrame(const Grid& want,
                 const CursorView& cursor,
                 const RenderOptions& options,
                 TerminalView& view,
                 FrameBuffer& out);

// What stands in for the screen in a terminal too small for it (`columns` by
// `rows`): the terminal cleared in its own colours, the cursor hidden, and a
// notice naming the size needed and the size now; the cursor is left after
// its last line. The terminal's content is unknown afterwards.
void RenderSizeNotice(int columns, int rows, TerminalView& view, FrameBuffer& out);

// `text` (plain text: ^C, a run-time error report) and a line end, written
// where the size notice left the cursor.
void RenderAfterNotice(std::string_view text, FrameBuffer& out);

// The terminal cleared in its own colours with the cursor home: the last
// frame, in a terminal too small for the screen, of a screen that is blank in
// those colours (as Esc leaves it).
void RenderClearedTerminal(TerminalView& view, FrameBuffer& out);

// How the terminal is to be left when the program ends.
struct HandBackPlace {
  int column = -1;  // 0-based place for the cursor; -1: leave it where it is
  int row = -1;
  bool new_row = false;  // the cursor is not in column 1: start the shell on a row of its own
};

// Bytes that hand the terminal back to the shell: the cursor put in its place,
// synchronized update closed, scroll region reset, colours reset, autowrap on,
// cursor visible (in the user's own shape, which the program never changes),
// and when `new_row` a CR LF, so the shell's output starts in column 1 of a row
// of its own, below everything the screen shows. The screen's content is left.
struct HandBack {
  static constexpr size_t kCapacity = 48;
  char bytes[kCapacity];
  size_t length = 0;
  std::string_view view() const { return {bytes, length}; }
};
HandBack HandBackSequence(const HandBackPlace& place);

// The hand-back after a crash, which cannot know where the screen's cursor
// stands: HandBackSequence's without a place, then the cursor to column 1 of
// row 25 and a line end, so that the shell starts below everything the screen
// shows. A constant: a signal handler sends it.
std::string_view FaultHandBack();

}  // namespace console
