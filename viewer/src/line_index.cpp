// The index: one pass over the manual recording where every line starts.
#include "console/console.h"
#include "textfile/format.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

int64_t IndexLimit = int64_t{1} << 31;

namespace {

// The pass stops to look at the clock every kCheckBytes bytes, however long or
// short the lines: a look at the keyboard for Ctrl-C every kBreakLookMs, and
// progress once the pass has run kProgressAfterMs, redrawn every
// kProgressEveryMs.
constexpr int32_t kCheckBytes = 64 * 1024;
constexpr uint64_t kBreakLookMs = 10;
constexpr uint64_t kProgressAfterMs = 250;
constexpr uint64_t kProgressEveryMs = 200;
constexpr int kBarColumns = 30;
// The loading message's place, and the progress bar's on the row under it.
// The message's line end leaves the cursor in column 1 of that row, and the
// bar ends with a carriage return that puts it back there within the same
// write: a ^C or a run-time error report during the pass appears where it
// would without a bar.
constexpr uint8_t kMessageColumn = 25;
constexpr uint8_t kMessageRow = 13;
constexpr uint8_t kBarColumn = kMessageColumn;
constexpr uint8_t kBarRow = kMessageRow + 1;

struct Pass {
  int64_t Size;         // the bytes the pass will read, as far as known; 0 or less: unknown
  int64_t Done;         // bytes read up to the last stop
  uint64_t BreakMs;     // next look for Ctrl-C
  uint64_t ProgressMs;  // next progress drawn
};

// A bar of kBarColumns cells and a percentage, on the row under the message.
// The write lets the console act on a Ctrl-C too.
void ShowProgress(const Pass& pass) {
  const int64_t done = pass.Done < pass.Size ? pass.Done : pass.Size;  // a file that grew
  const int percent = static_cast<int>(done * 100 / pass.Size);
  char bar[kBarColumns + 6];  // the cells, "NNN%" and the carriage return
  const int filled = static_cast<int>(done * kBarColumns / pass.Size);
  for (int i = 0; i < kBarColumns; ++i) {
    bar[i] = static_cast<char>(i < filled ? 0xDB : 0xB0);  // full block, light shade
  }
  BoundedString<5> label{};
  FormatInteger(percent, 4, label);
  for (int i = 0; i < 4; ++i) {
    bar[kBarColumns + i] = label.Chars[i];
  }
  bar[kBarColumns + 4] = '%';
  bar[kBarColumns + 5] = '\r';
  MoveCursor(kBarColumn, kBarRow);
  ConsoleWrite(std::string_view(bar, sizeof bar));
}

// The pass looks up every kCheckBytes: progress when it is due, else a look
// for Ctrl-C when that is due. An empty screen write is the look: the console
// acts on a break at the end of every write.
void LookUp(Pass& pass) {
  const uint64_t now = ConsoleClockMs();
  if (now >= pass.ProgressMs && pass.Size > 0) {
    pass.ProgressMs = now + kProgressEveryMs;
    pass.BreakMs = now + kBreakLookMs;
    ShowProgress(pass);
  } else if (now >= pass.BreakMs) {
    pass.BreakMs = now + kBreakLookMs;
    ConsoleWrite({});
  }
}

}  // namespace

void IndexManual() {
  Viewer.LineCount = -1;
  ClearScreen();
  HideCursor();
  MoveCursor(kMessageColumn, kMessageRow);
  ConsoleWrite("Loading file called KVMANUAL.DOC...");
  ConsoleNewLine();
  CheckIo();
  const int64_t size = TextFileSize(Viewer.ManualFile);
  const uint64_t start_ms = ConsoleClockMs();
  Pass pass{size < IndexLimit ? size : IndexLimit, 0, start_ms + kBreakLookMs,
            start_ms + kProgressAfterMs};
  // The text ends at the limit for the pass: the line that runs across it is
  // the last one, and nothing past it is read.
  Viewer.ManualFile.ReadLimit = IndexLimit;
  int32_t room = kCheckBytes;
  for (;;) {
    const bool at_end = AtEndOfText(Viewer.ManualFile);
    CheckIo();
    if (at_end || Viewer.LineCount + 1 == LineTableSize) {
      break;  // a manual longer than the table is shown up to the table's end
    }
    ++Viewer.LineCount;
    LineStart[Viewer.LineCount] = TextFilePos(Viewer.ManualFile);
    while (!SkipTextLineWithin(Viewer.ManualFile, room)) {
      pass.Done += kCheckBytes - room;
      room = kCheckBytes;
      LookUp(pass);
    }
    CheckIo();
  }
  Viewer.ManualFile.ReadLimit = 0;
  ++Viewer.LineCount;
  Viewer.TopLine = 0;
}
