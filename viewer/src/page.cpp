// The page: 24 lines read afresh from their recorded starts, and the status row.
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
  // The number ends in column 6; one of more than five digits starts in
  // column 1 instead of 2 (and a seven-digit one reaches column 7).
  const int label_length = Viewer.BottomLineLabel.Length;
  MoveCursor(static_cast<uint8_t>(label_length <= 5 ? 2 : 1), 25);
  SetTextColour(kYellow);
  WriteText(StandardOutput, Viewer.BottomLineLabel.View());
  CheckIo();
  MoveCursor(8, 25);
  SetTextColour(kWhite);
  WriteText(StandardOutput, Viewer.TitleText.View());
  CheckIo();
  CurrentAttribute = static_cast<uint8_t>(Viewer.PageAttribute & 0xFF);
  PauseMs(1);
}
