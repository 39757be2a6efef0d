#include "console/console.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display_options.h"
#include "key_decoder.h"
#include "monotonic_clock.h"
#include "renderer.h"
#include "screen.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "tty_terminal.h"

namespace console {
namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr int kHangUpStatus = 128 + 1;  // as if ended by SIGHUP

// Keys read from the terminal and not yet taken; fixed size.
class KeyQueue {
 public:
  static constexpr int kCapacity = 512;
  bool Empty() const { return count_ == 0; }
  int Free() const { return kCapacity - count_; }
  void Push(uint8_t code) {
    if (count_ < kCapacity) {
      codes_[(head_ + count_++) % kCapacity] = code;
    }
  }
  uint8_t Pop() {
    const uint8_t code = codes_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return code;
  }
  void Clear() { head_ = count_ = 0; }

 private:
  uint8_t codes_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};

// Everything the console keeps, as it is before it starts; StartConsoleOn
// starts from a fresh one.
struct ConsoleState {
  Terminal* terminal = nullptr;
  Screen screen;
  RenderOptions render;
  TerminalView view;
  KeyDecoder decoder;
  KeyQueue keys;
  TerminalSize size;
  uint64_t last_input_ms = 0;
  HandBackPlace end;  // how the hand-back leaves what the terminal shows
  bool cursor_visible = true;
  bool holding = false;        // output held for one synchronized update
  bool dirty = true;           // the grid may differ from what the terminal shows
  bool notice_shown = false;   // the terminal shows the too-small notice
  bool break_pending = false;  // Ctrl-Break seen, not yet acted on
  int signal_pending = 0;      // a signal asked the program to end; not yet acted on
  int end_signal = 0;          // the program ends the way this signal ends a process
  int input_error = 0;         // the keyboard's read failed with this code; not yet acted on
  bool input_failed = false;   // the keyboard is not read again
  bool gone = false;           // the terminal has gone away
};

ConsoleState g;
// The bytes of one frame: large, and cleared before each use, so kept out of
// the state.
FrameBuffer frame;

[[noreturn]] void TerminalGone() {
  g.gone = true;
  Terminate(kHangUpStatus);
}

void Suspend();

// Takes what the terminal reports, and what signals asked for: a stop is
// acted on here, a break or an end where the design acts on a break.
void TakeEvents() {
  uint32_t events = g.terminal->TakeEvents();
  if (events & kEventStop) {
    Suspend();
    events |= g.terminal->TakeEvents();  // continued, and what came meanwhile
  }
  if (events & kEventBreak) {
    g.break_pending = true;
  }
  if (events & kEventEnd) {
    g.signal_pending = g.terminal->EndingSignal();
  }
  if (events & (kEventResized | kEventContinued)) {
    g.size = g.terminal->Size();
    g.view.Invalidate();
    g.notice_shown = false;
    g.dirty = true;
  }
}

bool TooSmall() {
  return g.size.columns < kColumns || g.size.rows < kRows;
}

// From here on the terminal shows what `bytes` leave, and ends as `end` says.
void WriteToTerminal(std::string_view bytes, const HandBackPlace& end) {
  g.end = end;
  if (!bytes.empty() && !g.terminal->Write(bytes)) {
    g.gone = true;
  }
}

// A stop: the terminal handed back as an end leaves it, the program stopped;
// on continuing, the screen is drawn again in full (kEventContinued).
void Suspend() {
  if (!g.gone) {
    g.terminal->Suspend(HandBackSequence(g.end).view());
  }
}

// Where the cursor stands, for the hand-back: the screen's cursor in a frame.
HandBackPlace FramePlace() {
  return {g.screen.column, g.screen.row, g.screen.column != 0};
}

// What stands in for the screen in a terminal too small for it. The hand-back
// leaves the terminal's cursor where the text left it, and starts a row.
void ShowSizeNotice() {
  frame.Clear();
  RenderSizeNotice(g.size.columns, g.size.rows, g.view, frame);
  g.notice_shown = true;
  WriteToTerminal(frame.view(), {-1, -1, true});
}

// `text` after the size notice's last line, where it can be read.
void WriteAfterNotice(std::string_view text) {
  frame.Clear();
  RenderAfterNotice(text, frame);
  WriteToTerminal(frame.view(), {-1, -1, false});
}

bool BlankInStartColours(const Grid& grid) {
  for (const auto& row : grid.cells) {
    for (const Cell& cell : row) {
      if (!(cell == Cell{' ', g.render.default_attribute})) {
        return false;
      }
    }
  }
  return true;
}

// The last frame in a terminal too small for the screen: a blank screen (as
// Esc leaves it) can be shown in any size, as a cleared terminal; anything
// else leaves the notice, and a run-time error report goes after it, where it
// can be read.
void PresentLastInSmallTerminal() {
  if (!BlankInStartColours(g.screen.grid)) {
    if (!g.notice_shown) {
      ShowSizeNotice();
    }
    if (const std::string_view report = RunTimeErrorReport.View(); !report.empty()) {
      WriteAfterNotice(report);
    }
    return;
  }
  const bool fits = g.screen.column < g.size.columns && g.screen.row < g.size.rows;
  frame.Clear();
  RenderClearedTerminal(g.view, frame);
  WriteToTerminal(frame.view(), fits ? FramePlace() : HandBackPlace{0, 0, false});
}

// Brings the terminal up to date with the grid; `last` before the hand-back.
// A terminal found gone is only marked so: the hand-back presents too, and
// must not end the program anew.
void Present(bool last = false) {
  if (g.terminal == nullptr || g.gone) {
    return;
  }
  g.holding = false;
  TakeEvents();
  if (TooSmall()) {
    if (last) {
      PresentLastInSmallTerminal();
    } else if (!g.notice_shown) {
      ShowSizeNotice();
    }
    g.screen.bells = 0;
    return;
  }
  if (!g.dirty && g.screen.bells == 0) {
    return;
  }
  frame.Clear();
  const CursorView cursor{g.screen.column, g.screen.row, g.cursor_visible};
  RenderFrame(g.screen.grid, cursor, g.render, g.view, frame);
  if (g.screen.bells > 0) {
    frame.Append('\a');  // one beep however many 07h were written
    g.screen.bells = 0;
  }
  g.dirty = false;
  // Even a frame with no bytes may have moved the hidden cursor.
  WriteToTerminal(frame.view(), FramePlace());
}

// Presents, and ends the program when the terminal has gone away.
void PresentOrEnd() {
  Present();
  if (g.gone) {
    TerminalGone();
  }
}

// Milliseconds since the terminal last sent a byte.
uint64_t SilentMs() {
  return g.terminal->NowMs() - g.last_input_ms;
}

void Decoded(const DecodedKeys& out) {
  for (int i = 0; i < out.count; ++i) {
    const uint8_t code = out.codes[i];
    g.keys.Push(code);
    if (code == 0 && i + 1 < out.count) {
      g.keys.Push(out.codes[++i]);  // a scan code: 0 then 03h is Ctrl-@, not Ctrl-C
    } else if (code == kCtrlC) {
      g.break_pending = true;
    }
  }
}

// Takes what input is there, without waiting, into the key queue.
void PumpInput() {
  if (g.input_failed) {
    return;
  }
  uint8_t bytes[128];
  // Each byte completes at most DecodedKeys::kCapacity codes; read no more than
  // the queue can take, and leave the rest with the terminal.
  while (g.keys.Free() >= DecodedKeys::kCapacity) {
    const int capacity =
        std::min<int>(static_cast<int>(sizeof bytes), g.keys.Free() / DecodedKeys::kCapacity);
    const int n = g.terminal->Read(bytes, capacity);
    if (n == Terminal::kHungUp) {
      TerminalGone();
    }
    if (n < 0) {
      // Acted on where a break is: at the end of the write or key read.
      g.input_error = -n;
      g.input_failed = true;
      break;
    }
    if (n == 0) {
      break;
    }
    g.last_input_ms = g.terminal->NowMs();
    for (int i = 0; i < n; ++i) {
      DecodedKeys out;
      g.decoder.Add(bytes[i], out);
      Decoded(out);
    }
    if (n < capacity) {
      break;  // that was all there was; asking again would cost a call for nothing
    }
  }
  if (g.decoder.HasPartial()) {
    const uint64_t silent = SilentMs();
    if (silent >= KeyDecoder::kEscDelayMs) {
      DecodedKeys out;
      g.decoder.Silence(static_cast<int>(std::min<uint64_t>(silent, 1 << 30)), out);
      Decoded(out);
    }
  }
}

// Ctrl-Break: waiting keys are thrown away, "^C" and a line end shown, and the
// program ends.
[[noreturn]] void BreakOut() {
  g.break_pending = false;
  g.keys.Clear();
  g.decoder.Reset();
  uint8_t discard[256];
  while (g.terminal != nullptr && g.terminal->Read(discard, sizeof discard) > 0) {
  }
  g.screen.Write("^C\r\n");
  g.dirty = true;
  if (g.terminal != nullptr && !g.gone) {
    TakeEvents();
    if (TooSmall()) {
      Present();  // the notice, if it is not up yet; the ^C goes after it
      WriteAfterNotice("^C");
    }
  }
  Terminate(255);
}

// A signal asked for the end: the terminal is handed back as after any end,
// and the process ends the way the signal ends it.
[[noreturn]] void EndBySignal() {
  g.end_signal = g.signal_pending;
  g.signal_pending = 0;
  Terminate(128 + g.end_signal);
}

// A failed read of the keyboard (the terminal has not hung up, so the screen
// may still take output) ends the program with the run-time error report of
// the system's code.
[[noreturn]] void KeyboardFailed() {
  PendingIoError = static_cast<uint16_t>(g.input_error);
  g.input_error = 0;
  CheckIo();
  Terminate(255);  // not reached: the code is never 0
}

// Acts on an end asked for by a signal, a break or a failed keyboard, at the
// end of a key read or a write. Once the terminal is handed back, nothing
// more is.
void ActOnPendingEnd() {
  if (g.terminal == nullptr) {
    return;
  }
  if (!g.gone) {
    TakeEvents();
  }
  if (g.signal_pending != 0) {
    EndBySignal();
  }
  if (g.break_pending) {
    BreakOut();
  }
  if (g.input_error != 0) {
    KeyboardFailed();
  }
}

// The buffer is emptied before the console writes it: a break acted on inside
// the write ends the program through Terminate, which hands over whatever the
// buffer still holds.
int OutputTransfer(TextFile& file) {
  char text[TextBufferSize];
  const size_t length = file.BufferIndex;
  std::memcpy(text, file.Buffer, length);
  file.BufferIndex = 0;
  ConsoleWrite(std::string_view(text, length));
  return 0;
}

int InputTransfer(TextFile& file) {
  file.BufferCount = static_cast<uint16_t>(ConsoleReadLine(file.Buffer));
  file.BufferIndex = 0;
  return 0;
}

// What the process's environment says about the terminal. Takes the user's
// locale for the character set (only that matters here).
DisplayEnvironment ProcessDisplayEnvironment() {
  std::setlocale(LC_CTYPE, "");
  const char* term = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  return {nl_langinfo(CODESET), term != nullptr ? term : "", colorterm != nullptr ? colorterm : ""};
}

void GiveTerminalBack() {
  if (g.terminal == nullptr) {
    return;
  }
  Present(true);
  if (!g.gone) {
    g.terminal->Write(HandBackSequence(g.end).view());
  }
  Terminal* terminal = g.terminal;
  g.terminal = nullptr;  // no signal is acted on from here on
  terminal->RestoreModes();
  if (g.end_signal != 0) {
    terminal->EndAsSignal(g.end_signal);
  }
}

}  // namespace

void StartConsoleOn(Terminal& terminal, const DisplayOptions& options) {
  g = ConsoleState{};
  g.terminal = &terminal;
  g.render.utf8 = options.utf8;
  g.render.colours = options.colours;
  g.render.default_attribute = g.screen.attribute;
  g.size = terminal.Size();
  g.last_input_ms = terminal.NowMs();
  OpenTextDevice(StandardInput, FileMode::Reading, InputTransfer);
  OpenTextDevice(StandardOutput, FileMode::Writing, OutputTransfer);
  SetHandBackRoutine(GiveTerminalBack);
}

void StartConsole() {
  const DisplayEnvironment env = ProcessDisplayEnvironment();
  if (!ShowsFullScreen(env)) {
    std::fputs("kvreader: TERM=dumb cannot show a full screen; a terminal like xterm is needed\n",
               stderr);
    Terminate(1);
  }
  OpenFailure failure;
  Terminal* terminal = OpenProcessTerminal(failure);
  if (terminal == nullptr) {
    if (failure.error != 0) {
      std::fprintf(stderr, "kvreader: %s: %s\n", failure.what, std::strerror(failure.error));
    } else {
      std::fprintf(stderr, "kvreader: %s\n", failure.what);
    }
    Terminate(1);
  }
  StartConsoleOn(*terminal, DisplayOptionsFor(env));
}

const Grid& ScreenGrid() {
  return g.screen.grid;
}
int CursorColumn() {
  return g.screen.column;
}
int CursorRow() {
  return g.screen.row;
}
bool CursorVisible() {
  return g.cursor_visible;
}

}  // namespace console

uint8_t& CurrentAttribute = console::g.screen.attribute;

void SetTextColour(uint8_t colour) {
  console::g.screen.SetTextColour(colour);
}

void SetBackColour(uint8_t colour) {
  console::g.screen.SetBackColour(colour);
}

void ClearScreen() {
  console::g.screen.Clear();
  console::g.dirty = true;
}

void ClearToLineEnd() {
  console::g.screen.ClearToLineEnd();
  console::g.dirty = true;
}

void MoveCursor(uint8_t column, uint8_t row) {
  console::g.screen.MoveCursor(column, row);
  console::g.dirty = true;
}

void ConsoleWrite(std::string_view text) {
  console::g.screen.Write(text);
  console::g.dirty = true;
  if (console::g.terminal == nullptr || console::g.holding) {
    return;
  }
  console::PresentOrEnd();
  console::PumpInput();  // a Ctrl-C typed meanwhile is a break too
  console::ActOnPendingEnd();
}

void ConsoleNewLine() {
  ConsoleWrite("\r\n");
}

void SetCursorType(uint8_t start, uint8_t /*end*/) {
  console::g.cursor_visible = (start & 0x20) == 0;
  console::g.dirty = true;
}

void BeginScreenUpdate() {
  console::g.holding = true;
}

bool KeyWaiting() {
  if (console::g.terminal == nullptr) {
    return false;
  }
  if (!console::g.keys.Empty()) {
    return true;  // no need to ask the terminal
  }
  console::TakeEvents();
  console::PumpInput();
  return !console::g.keys.Empty() || console::g.break_pending || console::g.signal_pending != 0 ||
         console::g.input_error != 0;
}

void AwaitKey() {
  if (console::g.terminal == nullptr) {
    return;
  }
  while (!KeyWaiting()) {
    console::PresentOrEnd();
    int timeout = -1;
    if (console::g.decoder.HasPartial()) {
      const uint64_t silent = console::SilentMs();
      timeout = silent >= console::KeyDecoder::kEscDelayMs
                    ? 0
                    : console::KeyDecoder::kEscDelayMs - static_cast<int>(silent);
    }
    if (const int error = console::g.terminal->Wait(timeout); error != 0) {
      // A wait that fails would fail again at once: end, never spin.
      PendingIoError = static_cast<uint16_t>(error);
      CheckIo();
    }
  }
}

uint8_t GetKeyChar() {
  AwaitKey();
  const uint8_t code = console::g.keys.Empty() ? 0 : console::g.keys.Pop();
  console::ActOnPendingEnd();
  return code;
}

void PauseMs(uint16_t ms) {
  if (console::g.terminal == nullptr) {
    return;
  }
  console::PresentOrEnd();
  console::g.terminal->Sleep(ms);
}

uint64_t ConsoleClockMs() {
  if (console::g.terminal != nullptr) {
    return console::g.terminal->NowMs();
  }
  return console::MonotonicMs();
}
