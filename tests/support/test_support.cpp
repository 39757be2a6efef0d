/*
 * Implements the unit-test helpers. CatchExit swaps in an exit routine that throws Exited, so
 * Terminate can be watched without ending the process. ScratchDir makes a fresh directory the
 * working directory and removes it afterwards. BindCapturedOutput points the standard output at a
 * driver that appends every handed-over buffer to one shared string, which CapturedOutput returns.
 */
#include "test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kvtest {
namespace {

void ThrowExit(int status) {
  throw Exited{status};
}

std::string g_captured;

// Acts as a writing driver: it takes the BufferIndex characters held, then empties the buffer.
// Returning 0 reports no error.
int CaptureTransfer(TextFile& file) {
  g_captured.append(reinterpret_cast<const char*>(file.Buffer), file.BufferIndex);
  file.BufferIndex = 0;
  return 0;
}

}  // namespace

CatchExit::CatchExit() : previous_(SetExitRoutine(ThrowExit)) {}
CatchExit::~CatchExit() {
  SetExitRoutine(previous_);
}

ScratchDir::ScratchDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable array.
  char templ[] = "/tmp/kvtest.XXXXXX";
  const char* made = mkdtemp(templ);
  EXPECT_NE(made, nullptr);
  path_ = made != nullptr ? made : "/tmp";
  previous_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::filesystem::current_path(previous_cwd_);
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void BindCapturedOutput() {
  g_captured.clear();
  OpenTextDevice(StandardOutput, FileMode::Writing, CaptureTransfer);
}

const std::string& CapturedOutput() {
  return g_captured;
}

std::string Hex(std::string_view bytes) {
  constexpr size_t kShown = 40;
  std::string text;
  for (const char byte : bytes.substr(0, kShown)) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(byte));
    text += hex;
  }
  return bytes.size() > kShown ? text + "..." : text;
}

std::string RowText(const console::Grid& grid, int row) {
  std::string text;
  // Rows are 1-based, so row 1 is cells[0].
  for (const console::Cell& c : grid.cells[row - 1]) {
    text += static_cast<char>(c.ch);
  }
  return text;
}

void ResetTextFiles() {
  PendingIoError = 0;
  RunTimeErrorReport.Length = 0;
  // A zeroed record has mode 0, which the text-file layer treats as never opened.
  std::memset(&StandardInput, 0, sizeof StandardInput);
  std::memset(&StandardOutput, 0, sizeof StandardOutput);
}

}  // namespace kvtest
