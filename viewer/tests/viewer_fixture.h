// A viewer on an in-memory terminal, with the manual made by the test.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "fake_terminal.h"
#include "test_support.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

namespace kvtest {

// Keys as a terminal sends them. Esc is followed by the fake terminal's marker
// for a pause, so that it stands alone.
inline const std::string kKeyUp = "\x1b[A";
inline const std::string kKeyDown = "\x1b[B";
inline const std::string kKeyPageUp = "\x1b[5~";
inline const std::string kKeyPageDown = "\x1b[6~";
inline const std::string kKeyHome = "\x1b[H";
inline const std::string kKeyEnd = "\x1b[F";
inline const std::string kKeyEsc = std::string("\x1b\xFF\xFE", 3);

// A manual of `count` CR LF lines, line i reading "Line i" (and `width` long
// when given, padded with dots).
std::string NumberedManual(int count, int width = 0);

// The starts of the lines of NumberedManual(count, width).
std::vector<int32_t> NumberedStarts(int count, int width = 0);

// IndexLimit lowered for the object's lifetime.
class IndexLimitFor {
 public:
  explicit IndexLimitFor(int64_t limit) : saved_(IndexLimit) { IndexLimit = limit; }
  ~IndexLimitFor() { IndexLimit = saved_; }
  IndexLimitFor(const IndexLimitFor&) = delete;
  IndexLimitFor& operator=(const IndexLimitFor&) = delete;

 private:
  int64_t saved_;
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes kvmanual.doc and runs the viewer's index on it (no keys).
  void OpenAndIndex(const std::string& bytes);

  // Writes kvmanual.doc (unless `bytes` is null), types `keys`, and runs the
  // whole program until it ends; returns its exit status.
  int Run(const std::string* bytes, const std::string& keys);

  // Row text (1-based), its attributes, and the cell at (column, row).
  static std::string Row(int row);
  static std::string Trimmed(int row);
  static console::Cell At(int column, int row);

  ScratchDir dir_;
  FakeTerminal term_;
};

}  // namespace kvtest
