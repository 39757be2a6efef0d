// The page: 24 lines read afresh from their recorded starts, and the status row.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "colours.h"
#include "console/console.h"
#include "textfile/format.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

namespace {

// The status row's line number: formatted at least kNumberWidth wide and ending
// in column kNumberEnd; the field written is one column wider on each side
// (columns 1 to 7) so that a longer number shown before leaves nothing behind.
constexpr int kNumberWidth = 5;
constexpr int kNumberEnd = 6;
constexpr int kNumberField = kNumberEnd + 1;
constexpr int kTitleColumn = kNumberField + 1;

// Reads ahead, in one read, the bytes of the page's lines from slot `slot` on
// that lie within TextReadAheadMax of that line's start, and returns the last
// slot they cover. Of each line the reads take at most one refill from its
// start (its end is not in the index for the page's last line: the next line's
// start, or the end of the text); the skip after it reads nothing, as the seek
// to the next line makes it moot. So a page of short lines is one read, and a
// long line costs one more, whatever its length.
// Pre: the line on `slot` is a manual line.
int32_t ReadAheadFrom(int32_t slot) {
  const int32_t first = Viewer.TopLine + slot;
  const int32_t end_line =
      Viewer.TopLine + PageRows < Viewer.LineCount ? Viewer.TopLine + PageRows : Viewer.LineCount;
  const int64_t from = LineStart[first];
  int32_t last = first;
  while (last + 1 < end_line &&
         LineStart[last + 1] + int64_t{TextBufferSize} - from <= TextReadAheadMax) {
    ++last;
  }
  const int64_t to = LineStart[last] + int64_t{TextBufferSize};
  TextFileReadAhead(Viewer.ManualFile, LineStart[first],
                    static_cast<int32_t>(to < INT32_MAX ? to : INT32_MAX));
  return last - Viewer.TopLine;
}

}  // namespace

void ReadPage() {
  int32_t held = -1;  // the last slot whose bytes are read ahead
  for (int32_t slot = 0; slot < PageRows; ++slot) {
    const int32_t line = Viewer.TopLine + slot;
    if (line < 0 || line >= Viewer.LineCount) {
      Viewer.PageLines[slot].Length = 0;  // past the last line: a blank row
      continue;
    }
    if (slot > held) {
      held = ReadAheadFrom(slot);
    }
    TextFileSeek(Viewer.ManualFile, LineStart[line]);
    ReadTextString(Viewer.ManualFile, Viewer.LineBuffer, LineShownMax);
    SkipTextLine(Viewer.ManualFile);
    CheckIo();
    Viewer.PageLines[slot] = Viewer.LineBuffer;
  }
}

void WaitForRetrace() {
  BeginScreenUpdate();
}

void DrawPage() {
  MoveCursor(1, 1);
  Viewer.PageAttribute = CurrentAttribute;
  FormatInteger(Viewer.TopLine + PageRows - 1, kNumberWidth,
                Viewer.BottomLineLabel);  // the page's last line
  WaitForRetrace();
  for (const BoundedString<LineShownMax>& line : Viewer.PageLines) {
    ClearToLineEnd();
    WriteTextLine(StandardOutput, line.View());
    CheckIo();
  }
  // The number ends in column 6. Up to five digits it takes columns 2 to 6 as
  // always; a longer one starts in column 1, and a seven-digit one reaches
  // column 7. Columns 1 and 7 are written as blanks otherwise, so that nothing
  // of a longer number shown before is left.
  char field[kNumberField];
  const int digits = Viewer.BottomLineLabel.Length;
  const int lead = digits < kNumberEnd ? kNumberEnd - digits : 0;
  std::memset(field, ' ', sizeof field);
  std::memcpy(field + lead, Viewer.BottomLineLabel.Chars, static_cast<size_t>(digits));
  MoveCursor(1, StatusRow);
  SetTextColour(kYellow);
  WriteText(StandardOutput, std::string_view(field, sizeof field));
  CheckIo();
  MoveCursor(kTitleColumn, StatusRow);
  SetTextColour(kWhite);
  WriteText(StandardOutput, Viewer.TitleText.View());
  CheckIo();
  CurrentAttribute = Viewer.PageAttribute;
  PauseMs(1);
}
