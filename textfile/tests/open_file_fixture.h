// A fixture for tests that read one scratch file through the text-file layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"

class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::ResetTextFiles();
    file_ = TextFile{};
  }
  void TearDown() override {
    CloseText(file_);
    TakeIoError();
  }

  // Writes `bytes` to a file and opens it for reading.
  void Open(std::string_view bytes) {
    dir_.Write("f.txt", bytes);
    OpenTextForReading(file_, "f.txt");
    ASSERT_EQ(TakeIoError(), 0);
  }

  // Reads line after line as the page display does: at most `max` characters,
  // then the rest of the line skipped.
  std::vector<std::string> ReadLines(int max = 255) {
    std::vector<std::string> lines;
    while (!AtEndOfText(file_) && lines.size() < 100) {
      char buf[255];
      lines.emplace_back(buf, static_cast<size_t>(ReadTextChars(file_, buf, max)));
      SkipTextLine(file_);
    }
    return lines;
  }

  kvtest::ScratchDir dir_;
  TextFile file_{};
};
