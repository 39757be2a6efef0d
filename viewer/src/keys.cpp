// The keys and the main procedure.
#include "console/console.h"
#include "viewer/viewer.h"

namespace {

// Esc is dispatched on its character, the navigation keys on their scan codes
// (which the capital letters H, P, I, Q, G and O share).
constexpr uint8_t kEsc = 0x1B;
using console::kScanDown;
using console::kScanEnd;
using console::kScanHome;
using console::kScanPageDown;
using console::kScanPageUp;
using console::kScanUp;

// True when a page from `top` would run past the manual's last line.
bool PastLastPage(int32_t top) {
  return top + PageRows > Viewer.LineCount;
}

}  // namespace

int32_t LastTopLine() {
  // A manual of fewer lines than a page has only the one page, from line 0.
  return Viewer.LineCount > PageRows ? Viewer.LineCount - PageRows : 0;
}

void WaitForKey() {
  // Waiting until KeyWaiting reports a key, blocked in the console rather
  // than asking again and again.
  AwaitKey();
  Viewer.KeyChar = GetKeyChar();
}

bool DispatchKey() {
  int32_t& top = Viewer.TopLine;
  switch (Viewer.KeyChar) {
    case kEsc:
      ShutDownViewer();
    case kScanUp:
      if (top > 0) {
        --top;
      }
      return true;
    case kScanDown:
      ++top;
      if (PastLastPage(top)) {
        top = LastTopLine();
      }
      return true;
    case kScanPageUp:
      top -= PageRows;
      if (top < 1) {
        top = 0;
      }
      return true;
    case kScanPageDown:
      top += PageRows;
      if (PastLastPage(top)) {
        top = LastTopLine();
      }
      return true;
    case kScanHome:
      top = 0;
      return true;
    case kScanEnd:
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
