// Once the first page is up, the key loop allocates nothing: every key, page
// read and draw works in the fixed state. Counted by replacing operator new for
// this test program.
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "test_support.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

namespace {

// Only allocations made while this is set are counted, so the start-up before the key loop is left
// out.
bool g_counting = false;
int g_allocations = 0;

}  // namespace

// A size of 0 is asked of malloc as 1, so every successful call returns a distinct pointer; a
// failed malloc throws std::bad_alloc.
void* operator new(std::size_t size) {
  if (g_counting) {
    ++g_allocations;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

// Both deletes free, to pair with the malloc in operator new.
void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// A terminal with fixed storage: scripted keys in, output counted and dropped.
class FixedTerminal final : public console::Terminal {
 public:
  // The key bytes are not copied: `keys` must outlive the terminal.
  explicit FixedTerminal(const char* keys, size_t length) : keys_(keys), length_(length) {}
  bool Write(std::string_view bytes) override {
    written_ += bytes.size();
    return true;
  }
  // Hands out the scripted bytes in order, at most `capacity` at a time, and returns 0 once all
  // are gone.
  int Read(uint8_t* dest, int capacity) override {
    int n = 0;
    while (n < capacity && at_ < length_) {
      dest[n++] = static_cast<uint8_t>(keys_[at_++]);
    }
    return n;
  }
  // Never reports input; the clock moves on by the timeout instead, so no real time passes.
  int Wait(int timeout_ms) override {
    now_ += timeout_ms > 0 ? static_cast<uint64_t>(timeout_ms) : 0;
    return 0;
  }
  uint32_t TakeEvents() override { return 0; }
  console::TerminalSize Size() override { return {80, 25}; }
  uint64_t NowMs() override { return now_; }
  void Sleep(int ms) override { now_ += static_cast<uint64_t>(ms); }
  int EndingSignal() override { return 0; }
  void Suspend(std::string_view) override {}
  void RestoreModes() override {}
  void EndAsSignal(int) override {}
  bool Drained() const { return at_ == length_; }
  size_t BytesWritten() const { return written_; }

 private:
  const char* keys_;
  size_t length_;
  size_t at_ = 0;
  size_t written_ = 0;
  uint64_t now_ = 0;
};

TEST(KeyLoop, AllocatesNothingAfterStartUp) {
  kvtest::ScratchDir dir;
  std::string manual;
  for (int i = 0; i < 500; ++i) {
    manual += "Line " + std::to_string(i) + " of a manual that is long enough to fill a row\r\n";
  }
  dir.Write(ManualFileName, manual);
  std::string keys;
  // Each of the 40 rounds is six navigation keys and an 'x', which DispatchKey rejects, so 240
  // pages are expected.
  for (int i = 0; i < 40; ++i) {
    keys +=
        "\x1b[B\x1b[6~\x1b[A\x1b[5~\x1b[F\x1b[H"
        "x";
  }
  kvtest::ResetTextFiles();
  ResetViewer();
  FixedTerminal terminal(keys.data(), keys.size());
  console::StartConsoleOn(terminal, console::DisplayOptions{});
  StartViewer();
  IndexManual();
  ReadPage();
  DrawPage();

  g_allocations = 0;
  g_counting = true;
  int pages = 0;
  // Runs until the script is drained and no decoded key is left waiting in the console.
  while (!terminal.Drained() || KeyWaiting()) {
    WaitForKey();
    if (DispatchKey()) {
      ReadPage();
      DrawPage();
      ++pages;
    }
  }
  g_counting = false;
  EXPECT_EQ(pages, 40 * 6);
  EXPECT_EQ(g_allocations, 0);
  EXPECT_GT(terminal.BytesWritten(), 0u);
  CloseText(Viewer.ManualFile);
  SetHandBackRoutine(nullptr);
}

}  // namespace
