// The index: one pass over the manual recording where every line starts.
#include <cerrno>

#include "console/console.h"
#include "viewer/viewer.h"

namespace {

// Progress is shown once the pass has run this long, and redrawn at most this
// often; the clock is read once every kProgressStride lines.
constexpr uint64_t kProgressAfterMs = 250;
constexpr uint64_t kProgressEveryMs = 200;
constexpr int32_t kProgressStride = 4096;
constexpr int kBarColumns = 30;
constexpr uint8_t kBarColumn = 25;
constexpr uint8_t kBarRow = 14;

struct Progress {
  uint64_t next_ms;
  int64_t size = -1;  // the manual's size; no progress without it
};

// A bar of kBarColumns cells and a percentage, on the row under the message.
void ShowProgress(Progress& progress) {
  const uint64_t now = ConsoleClockMs();
  if (now < progress.next_ms || progress.size <= 0) {
    return;
  }
  progress.next_ms = now + kProgressEveryMs;
  const int64_t done = TextFilePos(Viewer.ManualFile);
  const int percent = static_cast<int>(done * 100 / progress.size);
  char bar[kBarColumns + 6];
  const int filled = static_cast<int>(done * kBarColumns / progress.size);
  for (int i = 0; i < kBarColumns; ++i) {
    bar[i] = static_cast<char>(i < filled ? 0xDB : 0xB0);  // full block, light shade
  }
  BoundedString<5> label{};
  FormatInteger(percent, 4, label);
  for (int i = 0; i < 4; ++i) {
    bar[kBarColumns + i] = label.Chars[i];
  }
  bar[kBarColumns + 4] = '%';
  MoveCursor(kBarColumn, kBarRow);
  ConsoleWrite(std::string_view(bar, kBarColumns + 5));
}

}  // namespace

void IndexManual() {
  Viewer.LineCount = -1;
  ClearScreen();
  HideCursor();
  MoveCursor(25, 13);
  ConsoleWrite("Loading file called KVMANUAL.DOC...");
  ConsoleNewLine();
  CheckIo();
  Progress progress{ConsoleClockMs() + kProgressAfterMs, TextFileSize(Viewer.ManualFile)};
  for (;;) {
    const bool at_end = AtEndOfText(Viewer.ManualFile);
    CheckIo();
    if (at_end || Viewer.LineCount + 1 == LineTableSize) {
      break;  // a manual longer than the table is shown up to the table's end
    }
    const int32_t start = TextFilePos(Viewer.ManualFile);
    if (PendingIoError == EOVERFLOW) {
      TakeIoError();  // a line past 2 GiB has no 32-bit position: stop before it
      break;
    }
    ++Viewer.LineCount;
    LineStart[Viewer.LineCount] = start;
    SkipTextLine(Viewer.ManualFile);
    CheckIo();
    if ((Viewer.LineCount & (kProgressStride - 1)) == 0) {
      ShowProgress(progress);
    }
  }
  ++Viewer.LineCount;
  Viewer.TopLine = 0;
}
