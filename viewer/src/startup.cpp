// Start-up and shutdown, and the cursor.
#include <cstring>

#include "colours.h"
#include "console/console.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

// Viewer and LineStart hold all the state the keys, the index and the page share; ResetViewer
// zeroes both so that a new start begins from nothing.
ViewerState Viewer;
int32_t LineStart[LineTableSize];

void HideCursor() {
  SetCursorType(0x20, 0x00);
}

void ShowCursor() {
  SetCursorType(0x06, 0x07);
}

// The attribute in force before the yellow on blue is kept so that ShutDownViewer can put it back.
// The open's error is taken here, so it reaches MissingFileScreen rather than a later CheckIo, and
// IndexManual only runs on an opened manual.
void StartViewer() {
  Viewer.SavedAttribute = CurrentAttribute;
  SetTextColour(kYellow);
  SetBackColour(kBlue);
  Viewer.TitleText.Assign(Title);
  OpenTextForReading(Viewer.ManualFile, ManualFileName);
  if (TakeIoError() != 0) {
    MissingFileScreen();
  }
}

// Never returns: it waits for one line on standard input, then ends with status 0.
void MissingFileScreen() {
  static constexpr const char* kRows[] = {
      "",
      "                   ERROR!",
      "                   ======",
      "",
      "The file called KVMANUAL.DOC is not in the same directory",
      "where your program files reside.",
      "",
  };
  ClearScreen();
  for (const char* row : kRows) {
    WriteTextLine(StandardOutput, row);
    CheckIo();
  }
  WriteText(StandardOutput, "Press 'ENTER' to Continue...");
  CheckIo();
  SkipTextLine(StandardInput);
  CheckIo();
  Terminate(0);
}

// Undoes StartViewer and HideCursor in turn, with the manual closed first, then ends with status
// 0.
void ShutDownViewer() {
  CloseText(Viewer.ManualFile);
  CheckIo();
  CurrentAttribute = Viewer.SavedAttribute;
  ShowCursor();
  ClearScreen();
  Terminate(0);
}

void ResetViewer() {
  std::memset(&Viewer, 0, sizeof Viewer);
  std::memset(LineStart, 0, sizeof LineStart);
}
