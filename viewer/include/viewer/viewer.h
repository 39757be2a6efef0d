// The manual viewer: start-up and shutdown, the index of line starts, the page
// display and the keys. One instance of each piece of state, all of it global
// and zero at start; nothing is allocated while the program runs.
#pragma once

#include <cstdint>

#include "textfile/bounded_string.h"
#include "textfile/textfile.h"

// Lines the index holds. Zeroed static storage costs no memory until used.
inline constexpr int32_t LineTableSize = 1 << 20;
// Rows of manual text on a page, and the characters of a line that are shown.
inline constexpr int32_t PageRows = 24;
// The screen row under the page: the line number and the title.
inline constexpr int StatusRow = PageRows + 1;
inline constexpr int LineShownMax = 79;

inline constexpr char ManualFileName[] = "kvmanual.doc";
inline constexpr char Title[] =
    "Korvinshaller Manual Reader - Use arrow keys or page up/down, Esc = Quit";

struct ViewerState {
  uint8_t SavedAttribute;  // CurrentAttribute as the console's start-up left it
  BoundedString<LineShownMax> TitleText;
  TextFile ManualFile;
  int32_t LineCount;  // while indexing: the last line found (-1 before the first)
  int32_t TopLine;    // the manual line shown on row 1
  BoundedString<LineShownMax> PageLines[PageRows];
  BoundedString<LineShownMax> LineBuffer;
  // Five characters for up to 99,999 lines; more lines need six or seven.
  BoundedString<7> BottomLineLabel;
  uint8_t PageAttribute;  // CurrentAttribute when the draw began
  uint8_t KeyChar;        // the key code read last
};

extern ViewerState Viewer;
// Entry k: the position of the first character of manual line k.
extern int32_t LineStart[LineTableSize];

// Start-up: page colours, the title, the manual opened; the missing-file screen
// when it cannot be.
void StartViewer();
[[noreturn]] void MissingFileScreen();
// Esc: the manual closed, the screen blank in the start colours, the cursor back.
[[noreturn]] void ShutDownViewer();
void HideCursor();
void ShowCursor();

// Reads the manual once and records where every line starts.
void IndexManual();
// The index reads no byte at or past this offset: positions are 32-bit, so no
// line can start later. A line running across it is the last one indexed.
// Tests lower it.
extern int64_t IndexLimit;

// Reads the page from TopLine on afresh from the manual into PageLines.
void ReadPage();
// Draws PageLines and the status row, then pauses 1 ms.
void DrawPage();
// The display's retrace: here, the start of one synchronized screen update.
void WaitForRetrace();

// Waits for a key and stores it in KeyChar.
void WaitForKey();
// Acts on KeyChar. True when TopLine was set and the page must be shown again;
// false for a key that does nothing. Esc does not return.
bool DispatchKey();
// The first TopLine past which no key moves the page.
int32_t LastTopLine();

// The main procedure: the stages in order; never returns.
[[noreturn]] void RunViewer();

// Sets every variable of the viewer back to zero (tests).
void ResetViewer();
