// Renders screens built from arbitrary bytes and checks what the terminal is
// promised: nothing reaches it but the renderer's own sequences and printable
// text, no frame overflows, a screen already shown costs nothing to show again,
// and a model terminal playing the frames shows the wanted screen whenever what
// the renderer believes about the terminal is true.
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
#include "terminal_model.h"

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

struct State {
  RenderOptions options;
  TerminalView view;
  Grid want;
  CursorView cursor;
  kvtest::TerminalModel model{ColourMode::kAnsi16};
  // False once an edit has told the renderer something untrue about the
  // terminal, until the view is invalidated: the model may then differ.
  bool view_true = true;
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
  Check(kvtest::ForeignBytes(out.view(), s.options.utf8).empty());
  Check(s.view.known && std::memcmp(&s.view.shown, &s.want, sizeof(Grid)) == 0);
  s.model.Apply(out.view());
  Check(s.model.TakeProblems().empty() || !s.view_true);
  Check(!s.view_true || kvtest::Differences(s.model, s.want, s.cursor, s.options).empty());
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
        s.view.Invalidate();  // as after a resize: nothing is believed, so nothing false
        s.view_true = true;
      } else {
        s.view.sgr_attribute = static_cast<int>(b) - 1;
        s.view.cursor_row = static_cast<int>(c % 32) - 2;
        s.view.cursor_column = static_cast<int>(c) - 2;
        s.view_true = false;
      }
      break;
    default:
      if (a == 0xFF) {
        s.view.Invalidate();
        s.view_true = true;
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
  s.model = kvtest::TerminalModel(s.options.colours);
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
