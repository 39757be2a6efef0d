// Renders screens built from arbitrary bytes and checks what the terminal is
// promised: nothing reaches it but the renderer's own sequences and printable
// text, no frame overflows, and a screen already shown costs nothing to show again.
//
// Input format:
//   byte 0     options: bit 0 ASCII instead of UTF-8, bits 1-2 colour mode (mod 3)
//   byte 1     the default attribute
//   byte 2, 3  cursor column and row (signed: off-screen values are allowed)
//   byte 4     length k of the pattern, then k bytes of it: the first screen's
//              (character, attribute) pairs, repeated over the grid
//   then       edits of 4 bytes (kind, a, b, c), see ApplyEdit; the screen is
//              rendered after the last one and wherever an edit asks for it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "renderer.h"

namespace {

using console::Cell;
using console::ColourMode;
using console::CursorView;
using console::FrameBuffer;
using console::Grid;
using console::kColumns;
using console::kRows;
using console::RenderOptions;
using console::TerminalView;

constexpr int kPageRows = kRows - 1;

void Check(bool ok) {
  if (!ok) {
    abort();
  }
}

// Length of the UTF-8 character at s[i] if it is valid, printable and not C1; 0 if not.
size_t PrintableUtf8(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length == 4 || i + length > s.size()) {
    return 0;
  }
  uint32_t cp = lead & (length == 2 ? 0x1F : 0x0F);
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      return 0;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  const bool overlong = cp < (length == 2 ? 0x80u : 0x800u);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  return overlong || surrogate || cp <= 0x9F ? 0 : length;
}

// True when `s` holds only the renderer's escape sequences (CSI ... final with a
// final the renderer uses, ESC 7, ESC 8, ESC M), line feeds and printable text.
bool OwnSequencesOnly(std::string_view s, bool utf8) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1B) {
      if (i + 1 >= s.size()) {
        return false;
      }
      const char next = s[i + 1];
      if (next == '7' || next == '8' || next == 'M') {
        i += 2;
        continue;
      }
      if (next != '[') {
        return false;
      }
      size_t j = i + 2;
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) {
        ++j;
      }
      if (j >= s.size() || std::string_view("HGmrJKhlq").find(s[j]) == std::string_view::npos) {
        return false;
      }
      i = j + 1;
    } else if (b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) {
      ++i;
    } else if (b >= 0x80 && utf8) {
      const size_t length = PrintableUtf8(s, i);
      if (length == 0) {
        return false;
      }
      i += length;
    } else {
      return false;  // C0, DEL, or a high byte in ASCII mode
    }
  }
  return true;
}

struct State {
  RenderOptions options;
  TerminalView view;
  Grid want;
  CursorView cursor;
};

FrameBuffer& Buffer() {
  static FrameBuffer buffer;  // 128 KiB: not for the stack
  return buffer;
}

void RenderAndCheck(State& s) {
  FrameBuffer& out = Buffer();
  out.Clear();
  console::RenderFrame(s.want, s.cursor, s.options, s.view, out);
  Check(!out.overflowed());
  Check(OwnSequencesOnly(out.view(), s.options.utf8));
  Check(s.view.known && std::memcmp(&s.view.shown, &s.want, sizeof(Grid)) == 0);
  out.Clear();
  console::RenderFrame(s.want, s.cursor, s.options, s.view, out);
  Check(out.size() == 0);
}

void FillRow(Grid& g, int row, int from, Cell cell) {
  for (int c = from; c < kColumns; ++c) {
    g.cells[row][c] = cell;
  }
}

void ApplyEdit(State& s, uint8_t kind, uint8_t a, uint8_t b, uint8_t c) {
  Grid& g = s.want;
  switch (kind % 8) {
    case 0:
      g.cells[a % kRows][b % kColumns] = {c, static_cast<uint8_t>(a ^ b)};
      break;
    case 1:  // blanks to the end of a row make the erase worth considering
      FillRow(g, a % kRows, b % kColumns, {c, (c & 1) != 0 ? s.options.default_attribute : a});
      break;
    case 2:
      std::memmove(g.cells[0], g.cells[1], sizeof(g.cells[0]) * (kPageRows - 1));
      FillRow(g, kPageRows - 1, b % kColumns, {c, a});
      break;
    case 3:
      std::memmove(g.cells[1], g.cells[0], sizeof(g.cells[0]) * (kPageRows - 1));
      FillRow(g, 0, b % kColumns, {c, a});
      break;
    case 4:
      std::memcpy(g.cells[b % kRows], g.cells[a % kRows], sizeof(g.cells[0]));
      break;
    case 5:
      s.cursor = {static_cast<int8_t>(a), static_cast<int8_t>(b), (c & 1) != 0};
      break;
    case 6:  // what the renderer believes, as its owner may disturb it
      if ((a & 1) != 0) {
        s.view.row_known[b % kRows] = false;
      } else {
        s.view.sgr_attribute = static_cast<int>(b) - 1;
        s.view.cursor_row = static_cast<int>(c % 32) - 2;
        s.view.cursor_column = static_cast<int>(c) - 2;
      }
      break;
    default:
      if (a == 0xFF) {
        s.view.Invalidate();
      }
      RenderAndCheck(s);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) {
    return 0;
  }
  static State s;
  s = State{};
  s.options.utf8 = (data[0] & 1) == 0;
  s.options.colours = static_cast<ColourMode>((data[0] >> 1 & 3) % 3);
  s.options.default_attribute = data[1];
  s.cursor = {static_cast<int8_t>(data[2]), static_cast<int8_t>(data[3]), true};
  const size_t pattern_length = data[4] < size - 5 ? data[4] & ~size_t{1} : 0;
  const uint8_t* pattern = data + 5;
  if (pattern_length > 0) {
    for (int i = 0; i < kRows * kColumns; ++i) {
      const size_t at = static_cast<size_t>(i) * 2 % pattern_length;
      s.want.cells[i / kColumns][i % kColumns] = {pattern[at], pattern[at + 1]};
    }
  }
  RenderAndCheck(s);
  for (size_t i = 5 + pattern_length; i + 4 <= size; i += 4) {
    ApplyEdit(s, data[i], data[i + 1], data[i + 2], data[i + 3]);
  }
  RenderAndCheck(s);
  return 0;
}
