/*
 * Builds numbered manuals and runs the viewer against an in-memory terminal. SetUp resets the
 * text-file and viewer globals and attaches the console to a fresh FakeTerminal. TearDown closes
 * the manual and clears any pending I/O error and the hand-back routine, so no state carries into
 * the next test. Row, Trimmed and At read the console grid with 1-based rows and columns.
 */
#include "viewer_fixture.h"

#include <cstdio>

namespace kvtest {

std::string NumberedManual(int count, int width) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    std::string line = "Line " + std::to_string(i);
    if (static_cast<int>(line.size()) < width) {
      line.append(static_cast<size_t>(width) - line.size(), '.');
    }
    bytes += line + "\r\n";
  }
  return bytes;
}

std::vector<int32_t> NumberedStarts(int count, int width) {
  std::vector<int32_t> starts;
  int32_t at = 0;
  for (int i = 0; i < count; ++i) {
    starts.push_back(at);
    const int length = static_cast<int>(("Line " + std::to_string(i)).size());
    at += (length < width ? width : length) + 2;
  }
  return starts;
}

void ViewerTest::SetUp() {
  ResetTextFiles();
  ResetViewer();
  // A fresh terminal comes before StartConsoleOn, so no output or typed keys are left over from an
  // earlier test.
  term_ = FakeTerminal{};
  console::StartConsoleOn(term_, console::DisplayOptions{});
}

void ViewerTest::TearDown() {
  CloseText(Viewer.ManualFile);
  TakeIoError();
  SetHandBackRoutine(nullptr);
}

void ViewerTest::OpenAndIndex(const std::string& bytes) {
  dir_.Write(ManualFileName, bytes);
  StartViewer();
  IndexManual();
}

int ViewerTest::Run(const std::string* bytes, const std::string& keys) {
  if (bytes != nullptr) {
    dir_.Write(ManualFileName, *bytes);
  }
  term_.Type(keys);
  return ExitStatusOf([] { RunViewer(); });
}

std::string ViewerTest::Row(int row) {
  return RowText(console::ScreenGrid(), row);
}

std::string ViewerTest::Trimmed(int row) {
  std::string text = Row(row);
  // On an all-blank row, find_last_not_of returns npos, and npos + 1 wraps to 0, which erases the
  // whole row to "".
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

console::Cell ViewerTest::At(int column, int row) {
  // The grid is stored row first and 0-based, hence the swap of the arguments and the minus 1 on
  // each.
  return console::ScreenGrid().cells[row - 1][column - 1];
}

}  // namespace kvtest
