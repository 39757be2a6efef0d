// The text console: an 80x25 screen of character and attribute cells with a
// cursor, the keyboard, and timing, drawn in the user's terminal.
//
// Positions are (column, row), 1-based. Attributes are PC attribute bytes:
// foreground in bits 0-3, background in bits 4-6, blink in bit 7.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/display.h"
#include "console/grid.h"
#include "console/terminal.h"

// The attribute that writes and clears use; read and assigned directly.
extern uint8_t& CurrentAttribute;

// The foreground becomes `colour`; 16 and above also set blink. The background
// is kept.
void SetTextColour(uint8_t colour);
// The background becomes `colour` (0-7); foreground and blink are kept.
void SetBackColour(uint8_t colour);

// Blanks the whole screen in CurrentAttribute; the cursor goes to (1,1).
void ClearScreen();
// Blanks from the cursor to column 80 of its row; the cursor stays.
void ClearToLineEnd();
// Moves the cursor; a position off the screen (0 included) is ignored.
void MoveCursor(uint8_t column, uint8_t row);

// Writes at the cursor in CurrentAttribute: wraps after column 80, scrolls below
// row 25. 07h beeps, 08h moves left (not past column 1), 0Dh goes to column 1,
// 0Ah one row down; every other byte shows its glyph.
void ConsoleWrite(std::string_view text);
// Writes 0Dh 0Ah.
void ConsoleNewLine();

// The cursor as the PC's video BIOS sets it: bit 5 of `start` hides it; any
// other value shows it, in the shape the user has (the shape is never set).
void SetCursorType(uint8_t start, uint8_t end);

// Holds screen output from here until the program next waits, so that a whole
// page reaches the terminal as one synchronized update.
void BeginScreenUpdate();

// True when GetKeyChar would not wait; never waits.
bool KeyWaiting();
// Waits, without using the processor, until a key is waiting.
void AwaitKey();
// Waits for a key and returns its character; a key without one gives 0, then its
// scan code on the next call.
uint8_t GetKeyChar();
// Waits `ms` milliseconds.
void PauseMs(uint16_t ms);
// A monotonic clock in milliseconds (the terminal's, so tests can drive it).
uint64_t ConsoleClockMs();

// Reads a typed line with echo and editing into `dest` (at least 128 bytes):
// up to 126 characters and then CR LF. Returns the length, CR LF included.
int ConsoleReadLine(uint8_t* dest);

namespace console {

// Scan codes of the keys without a character: GetKeyChar gives 0, then one of
// these. The PC keyboard's numbers.
inline constexpr uint8_t kScanF1 = 0x3B;  // F1 to F10 are 3Bh to 44h
inline constexpr uint8_t kScanHome = 0x47;
inline constexpr uint8_t kScanUp = 0x48;
inline constexpr uint8_t kScanPageUp = 0x49;
inline constexpr uint8_t kScanLeft = 0x4B;
inline constexpr uint8_t kScanRight = 0x4D;
inline constexpr uint8_t kScanEnd = 0x4F;
inline constexpr uint8_t kScanDown = 0x50;
inline constexpr uint8_t kScanPageDown = 0x51;
inline constexpr uint8_t kScanInsert = 0x52;
inline constexpr uint8_t kScanDelete = 0x53;
inline constexpr uint8_t kScanF11 = 0x85;
inline constexpr uint8_t kScanF12 = 0x86;

// Starts the console on the process's terminal: raw mode, signals, the
// standard input and output bound to keyboard and screen. When standard input
// or output is not a terminal, says so on standard error and ends with 1.
void StartConsole();

// Starts the console on `terminal` (tests, benchmarks). Every console state is
// fresh afterwards.
void StartConsoleOn(Terminal& terminal, const DisplayOptions& options);

// The screen as the program has drawn it, and the cursor (0-based).
const Grid& ScreenGrid();
int CursorColumn();
int CursorRow();
bool CursorVisible();

}  // namespace console
