// Microbenchmarks of kvreader's hot paths: the index pass over the manual, the
// page read from recorded line starts, and the frames the renderer sends for a
// changed page and for a one-line scroll.
//
// The manuals are generated once into a temporary directory (CR LF lines of
// about 60 characters) and removed at the end. The console runs on a null
// terminal that swallows and counts bytes and never sleeps, so the 1 ms pause
// after each page draw is not part of any figure here.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/grid.h"
#include "console/terminal.h"
#include "renderer.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

namespace {

namespace fs = std::filesystem;

// --- The generated manuals -----------------------------------------------------

constexpr int32_t kSmallLines = 15'001;
constexpr int32_t kLargeLines = 1'000'000;

// A small fixed-seed generator, so every run reads the same manual.
struct Lcg {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

constexpr std::array<std::string_view, 24> kWords = {
    "the",    "manual", "reader", "page", "line",    "key",    "screen", "shows",
    "arrow",  "down",   "up",     "file", "index",   "status", "row",    "press",
    "escape", "quits",  "yellow", "blue", "program", "Korvin", "start",  "end"};

// Appends one line of 50 to 70 characters (about 60 on average) and CR LF.
void AppendLine(Lcg& rng, std::string& out) {
  const size_t target = 50 + rng.Below(21);
  const size_t begin = out.size();
  while (out.size() - begin < target) {
    if (out.size() != begin) {
      out += ' ';
    }
    out += kWords[rng.Below(kWords.size())];
  }
  out.resize(begin + target);
  out += "\r\n";
}

struct Manual {
  std::string path;
  int32_t lines = 0;
  int64_t bytes = 0;
};

class Manuals {
 public:
  ~Manuals() {
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  const Manual& Get(int32_t lines) {
    if (dir_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "kvbench.XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
      }
      dir_ = pattern;
    }
    std::unique_ptr<Manual>& slot = lines == kSmallLines ? small_ : large_;
    if (!slot) {
      slot = std::make_unique<Manual>(Write(lines));
    }
    return *slot;
  }

 private:
  Manual Write(int32_t lines) {
    Manual m;
    m.path = (fs::path(dir_) / ("kvmanual-" + std::to_string(lines) + ".doc")).string();
    m.lines = lines;
    std::string text;
    text.reserve(static_cast<size_t>(lines) * 64);
    Lcg rng{static_cast<uint64_t>(lines)};
    for (int32_t i = 0; i < lines; ++i) {
      AppendLine(rng, text);
    }
    std::ofstream file(m.path, std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", m.path.c_str());
      std::exit(2);
    }
    m.bytes = static_cast<int64_t>(text.size());
    return m;
  }

  std::string dir_;
  std::unique_ptr<Manual> small_;
  std::unique_ptr<Manual> large_;
};

Manuals g_manuals;

// --- A terminal that swallows output -------------------------------------------

class NullTerminal final : public console::Terminal {
 public:
  bool Write(std::string_view bytes) override {
    written_ += bytes.size();
    ++writes_;
    return true;
  }
  int Read(uint8_t*, int) override { return 0; }
  int Wait(int) override { return 0; }
  uint32_t TakeEvents() override { return 0; }
  int EndingSignal() override { return 0; }
  console::TerminalSize Size() override { return {80, 25}; }
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void Sleep(int) override {}  // the viewer's 1 ms pause is wall time, not work
  void Suspend(std::string_view) override {}
  void RestoreModes() override {}
  void EndAsSignal(int) override {}

  uint64_t written() const { return written_; }
  uint64_t writes() const { return writes_; }

 private:
  uint64_t written_ = 0;
  uint64_t writes_ = 0;
};

NullTerminal g_terminal;

// Fresh viewer state, the console started on the null terminal and the manual
// open for reading (what StartViewer does, with the manual's path instead of
// the fixed name in the current directory).
void OpenViewer(const Manual& manual) {
  ResetViewer();
  console::DisplayOptions options;
  options.utf8 = true;
  console::StartConsoleOn(g_terminal, options);
  Viewer.SavedAttribute = CurrentAttribute;
  SetTextColour(14);  // yellow
  SetBackColour(1);   // on blue
  Viewer.TitleText.Assign(Title);
  OpenTextForReading(Viewer.ManualFile, manual.path);
  CheckIo();
}

void CloseViewer() {
  CloseText(Viewer.ManualFile);
  TakeIoError();
}

// Opens and indexes `manual`; false (with the state's error set) on a bad count.
bool OpenIndexedViewer(benchmark::State& state, const Manual& manual) {
  OpenViewer(manual);
  IndexManual();
  if (Viewer.LineCount != manual.lines) {
    state.SkipWithError("the index found the wrong number of lines");
    return false;
  }
  return true;
}

// --- The index pass ------------------------------------------------------------

void BM_IndexManual(benchmark::State& state) {
  const Manual& manual = g_manuals.Get(static_cast<int32_t>(state.range(0)));
  OpenViewer(manual);
  for (auto _ : state) {
    TextFileSeek(Viewer.ManualFile, 0);
    CheckIo();
    IndexManual();
    benchmark::DoNotOptimize(Viewer.LineCount);
  }
  if (Viewer.LineCount != manual.lines) {
    state.SkipWithError("the index found the wrong number of lines");
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * manual.bytes);
  state.counters["lines"] = manual.lines;
  state.counters["lines_per_s"] =
      benchmark::Counter(iterations * manual.lines, benchmark::Counter::kIsRate);
  CloseViewer();
}
BENCHMARK(BM_IndexManual)->Arg(kSmallLines)->Arg(kLargeLines)->Unit(benchmark::kMillisecond);

// --- The page read -------------------------------------------------------------

void BM_ReadPage(benchmark::State& state) {
  const Manual& manual = g_manuals.Get(static_cast<int32_t>(state.range(0)));
  if (!OpenIndexedViewer(state, manual)) {
    return;
  }
  // Random tops from a fixed seed, over every page the keys can show.
  Lcg rng{42};
  std::vector<int32_t> tops(4096);
  const uint32_t last = static_cast<uint32_t>(LastTopLine());
  for (int32_t& top : tops) {
    top = static_cast<int32_t>(rng.Below(last + 1));
  }
  size_t next = 0;
  int64_t chars = 0;
  for (auto _ : state) {
    Viewer.TopLine = tops[next];
    next = (next + 1) & (tops.size() - 1);
    ReadPage();
    chars += Viewer.PageLines[PageRows - 1].Length;
    benchmark::DoNotOptimize(Viewer.PageLines);
  }
  benchmark::DoNotOptimize(chars);
  state.SetItemsProcessed(state.iterations() * PageRows);  // lines/s
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  CloseViewer();
}
BENCHMARK(BM_ReadPage)->Arg(kSmallLines)->Arg(kLargeLines);

// A page with one line of 10 MB on it (row 11 of 24), between lines of about
// 60 characters: what a key costs must not grow with the lines it shows.
// Compare with BM_ReadPage/15001, a page of short lines only.
class LongLineManual {
 public:
  ~LongLineManual() {
    if (!manual_.path.empty()) {
      std::remove(manual_.path.c_str());
    }
  }
  const Manual& Get() {
    if (manual_.path.empty()) {
      std::string path = (fs::temp_directory_path() / "kvbench-long.XXXXXX").string();
      const int fd = mkstemp(path.data());
      if (fd < 0) {
        std::perror("mkstemp");
        std::exit(2);
      }
      close(fd);
      std::string text;
      Lcg rng{7};
      for (int32_t i = 0; i < kLines; ++i) {
        if (i == kLongLine) {
          text.append(10'000'000, 'x');
          text += "\r\n";
        } else {
          AppendLine(rng, text);
        }
      }
      std::ofstream(path, std::ios::binary)
          .write(text.data(), static_cast<std::streamsize>(text.size()));
      manual_ = Manual{path, kLines, static_cast<int64_t>(text.size())};
    }
    return manual_;
  }
  static constexpr int32_t kLines = 100;
  static constexpr int32_t kLongLine = 50;

 private:
  Manual manual_;
};

LongLineManual g_long_line_manual;

void BM_ReadPageWithLongLine(benchmark::State& state) {
  if (!OpenIndexedViewer(state, g_long_line_manual.Get())) {
    return;
  }
  int32_t top = LongLineManual::kLongLine - 10;
  for (auto _ : state) {
    Viewer.TopLine = top;
    top ^= 1;  // Down, Up, ...: the long line stays on the page
    ReadPage();
    benchmark::DoNotOptimize(Viewer.PageLines);
  }
  state.SetItemsProcessed(state.iterations() * PageRows);  // lines/s
  CloseViewer();
}
BENCHMARK(BM_ReadPageWithLongLine);

// --- The frames ----------------------------------------------------------------

// The screen the viewer draws with `top` on row 1 (read and drawn by the
// viewer's own code into the console's grid).
console::Grid PageGrid(int32_t top) {
  Viewer.TopLine = top;
  ReadPage();
  DrawPage();
  return console::ScreenGrid();
}

console::CursorView PageCursor() {
  return {console::CursorColumn(), console::CursorRow(), console::CursorVisible()};
}

console::RenderOptions Options() {
  console::RenderOptions options;
  options.utf8 = true;
  options.colours = console::ColourMode::kAnsi16;
  options.default_attribute = 0x07;
  return options;
}

// The bytes of the frame that brings a terminal showing `from` to `to`.
size_t FrameBytes(const console::Grid& from,
                  const console::Grid& to,
                  const console::CursorView& cursor,
                  console::FrameBuffer& out) {
  const console::RenderOptions options = Options();
  console::TerminalView view;
  out.Clear();
  RenderFrame(from, cursor, options, view, out);
  out.Clear();
  RenderFrame(to, cursor, options, view, out);
  return out.size();
}

// Renders `a` -> `b` -> `a` ... on a known view: every frame is a change of the
// kind given by the distance between the two pages. Time is per frame.
void RenderPingPong(benchmark::State& state, int32_t distance) {
  const Manual& manual = g_manuals.Get(kSmallLines);
  if (!OpenIndexedViewer(state, manual)) {
    return;
  }
  const int32_t top = manual.lines / 2;
  const console::Grid a = PageGrid(top);
  const console::Grid b = PageGrid(top + distance);
  const console::CursorView cursor = PageCursor();
  CloseViewer();

  static console::FrameBuffer out;
  const size_t forward = FrameBytes(a, b, cursor, out);
  const size_t back = FrameBytes(b, a, cursor, out);

  const console::RenderOptions options = Options();
  console::TerminalView view;
  out.Clear();
  RenderFrame(a, cursor, options, view, out);  // the view is known from here on
  uint64_t bytes = 0;
  bool at_a = true;
  for (auto _ : state) {
    out.Clear();
    RenderFrame(at_a ? b : a, cursor, options, view, out);
    bytes += out.size();
    at_a = !at_a;
    benchmark::DoNotOptimize(out.data());
  }
  if (out.overflowed()) {
    state.SkipWithError("frame overflowed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));  // terminal bytes produced per second
  state.counters["frame_bytes_forward"] = static_cast<double>(forward);
  state.counters["frame_bytes_back"] = static_cast<double>(back);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A changed page (Page Down / Page Up: 24 new lines and a new status number).
void BM_RenderFullPage(benchmark::State& state) {
  RenderPingPong(state, PageRows);
}
BENCHMARK(BM_RenderFullPage);

// A one-line scroll (Down / Up: the rows shifted by one, one new line, and the
// new status number).
void BM_RenderScrollLine(benchmark::State& state) {
  RenderPingPong(state, 1);
}
BENCHMARK(BM_RenderScrollLine);

// The first page on a terminal whose content is unknown: everything drawn.
void BM_RenderFirstFrame(benchmark::State& state) {
  const Manual& manual = g_manuals.Get(kSmallLines);
  if (!OpenIndexedViewer(state, manual)) {
    return;
  }
  const console::Grid page = PageGrid(0);
  const console::CursorView cursor = PageCursor();
  CloseViewer();
  static console::FrameBuffer out;
  const console::RenderOptions options = Options();
  for (auto _ : state) {
    console::TerminalView view;
    out.Clear();
    RenderFrame(page, cursor, options, view, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RenderFirstFrame);

// --- A key, end to end ---------------------------------------------------------

// What one navigation key costs inside the program: the dispatch, the page read
// afresh from the manual, the draw into the grid and the frame sent to the
// (null) terminal. Keys alternate between `forward` and `back`.
void KeyToFrame(benchmark::State& state, uint8_t forward, uint8_t back) {
  const Manual& manual = g_manuals.Get(kSmallLines);
  if (!OpenIndexedViewer(state, manual)) {
    return;
  }
  Viewer.TopLine = manual.lines / 2;
  ReadPage();
  DrawPage();
  const uint64_t written_before = g_terminal.written();
  bool forward_next = true;
  for (auto _ : state) {
    Viewer.KeyChar = forward_next ? forward : back;
    forward_next = !forward_next;
    if (DispatchKey()) {
      ReadPage();
      DrawPage();
    }
  }
  const uint64_t written = g_terminal.written() - written_before;
  state.counters["terminal_bytes_per_key"] =
      static_cast<double>(written) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());  // keys/s
  CloseViewer();
}

void BM_KeyDownUp(benchmark::State& state) {
  KeyToFrame(state, 0x50, 0x48);
}
BENCHMARK(BM_KeyDownUp);

void BM_KeyPageDownUp(benchmark::State& state) {
  KeyToFrame(state, 0x51, 0x49);
}
BENCHMARK(BM_KeyPageDownUp);

}  // namespace

// The manuals' temporary directory goes when g_manuals is destroyed at exit.
BENCHMARK_MAIN();
