// The page: 24 lines read afresh from their recorded starts, and the status row.
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "viewer/viewer.h"

namespace {

constexpr uint8_t kYellow = 14;
constexpr uint8_t kWhite = 15;

}  // namespace

void ReadPage() {
  for (int32_t slot = 0; slot < PageRows; ++slot) {
    const int32_t line = Viewer.TopLine + slot;
    if (line < 0 || line >= Viewer.LineCount) {
      Viewer.PageLines[slot].Length = 0;  // past the last line: a blank row
      continue;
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
  FormatInteger(Viewer.TopLine + 23, 5, Viewer.BottomLineLabel);
  WaitForRetrace();
  for (const BoundedString<79>& line : Viewer.PageLines) {
    ClearToLineEnd();
    WriteTextLine(StandardOutput, line.View());
    CheckIo();
  }
  // The number ends in column 6. Up to five digits it takes columns 2 to 6 as
  // always; a longer one starts in column 1, and a seven-digit one reaches
  // column 7. Columns 1 and 7 are written as blanks otherwise, so that nothing
  // of a longer number shown before is left.
  char field[7];
  const int digits = Viewer.BottomLineLabel.Length;
  const int lead = digits < 6 ? 6 - digits : 0;
  std::memset(field, ' ', sizeof field);
  std::memcpy(field + lead, Viewer.BottomLineLabel.Chars, static_cast<size_t>(digits));
  MoveCursor(1, 25);
  SetTextColour(kYellow);
  WriteText(StandardOutput, std::string_view(field, sizeof field));
  CheckIo();
  MoveCursor(8, 25);
  SetTextColour(kWhite);
  WriteText(StandardOutput, Viewer.TitleText.View());
  CheckIo();
  CurrentAttribute = static_cast<uint8_t>(Viewer.PageAttribute & 0xFF);
  PauseMs(1);
}
