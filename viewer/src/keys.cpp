// The keys and the main procedure.
#include "console/console.h"
#include "viewer/viewer.h"

namespace {

// Key codes as they reach the dispatch: Esc's character, and the scan codes
// of the navigation keys (which the capital letters H, P, I, Q, G, O share).
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPageUp = 0x49;
constexpr uint8_t kPageDown = 0x51;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kEnd = 0x4F;

}  // namespace

int32_t LastTopLine() {
  // A manual of fewer lines than a page has only the one page, from line 0.
  return Viewer.LineCount > PageRows ? Viewer.LineCount - PageRows : 0;
}

void WaitForKey() {
  while (!KeyWaiting()) {
    AwaitKey();
  }
  Viewer.KeyChar = GetKeyChar();
}

bool DispatchKey() {
  int32_t& top = Viewer.TopLine;
  switch (Viewer.KeyChar) {
    case kEsc:
      ShutDownViewer();
    case kUp:
      if (top > 0) {
        --top;
      }
      return true;
    case kDown:
      ++top;
      if (top >= Viewer.LineCount - 23) {
        top = LastTopLine();
      }
      return true;
    case kPageUp:
      top -= PageRows;
      if (top < 1) {
        top = 0;
      }
      return true;
    case kPageDown:
      top += PageRows;
      if (top >= Viewer.LineCount - 23) {
        top = LastTopLine();
      }
      return true;
    case kHome:
      top = 0;
      return true;
    case kEnd:
      top = LastTopLine();
      return true;
    default:
      return false;
  }
}

void RunViewer() {
  StartViewer();
  IndexManual();
  for (;;) {
    ReadPage();
    DrawPage();
    do {
      WaitForKey();
    } while (!DispatchKey());
  }
}
