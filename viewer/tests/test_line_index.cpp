// The index of line starts, as a table of manual bytes and expected starts.
#include <string>
#include <vector>

#include "viewer_fixture.h"

namespace kvtest {
namespace {

struct IndexCase {
  const char* what;
  std::string bytes;
  std::vector<int32_t> starts;
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (const unsigned char c : bytes.substr(0, 40)) {
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

using LineIndexTest = ViewerTest;

TEST_F(LineIndexTest, LineStartsAndCounts) {
  const std::string block_split = std::string(127, 'a') + "\r\n" + "b\r\n";  // CR byte 127, LF 128
  const IndexCase cases[] = {
      {"empty file", "", {}},
      {"CR LF ends", "A\r\nB\r\n", {0, 3}},
      {"no end on the last line", "A\r\nB", {0, 3}},
      {"CR alone ends a line", "A\rB\r", {0, 2}},
      {"LF alone is a character", "A\nB\n", {0}},
      {"empty line between", "A\r\r\nB", {0, 2, 4}},
      {"1Ah first", "\x1A", {}},
      {"1Ah after a line",
       "A\r\n\x1A"
       "B\r\n",
       {0}},
      {"1Ah inside a line",
       "A\x1A"
       "B\r\n",
       {0}},
      {"CR LF across the block boundary", block_split, {0, 129}},
      {"only line ends", "\r\n\r\n\r", {0, 2, 4}},
  };
  for (const IndexCase& c : cases) {
    SetUp();
    OpenAndIndex(c.bytes);
    EXPECT_EQ(Viewer.LineCount, static_cast<int32_t>(c.starts.size()))
        << c.what << ": " << Hex(c.bytes);
    for (size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(LineStart[i], c.starts[i]) << c.what << " line " << i;
    }
    EXPECT_EQ(LineStart[c.starts.size()], 0) << c.what << ": nothing written past the last line";
    EXPECT_EQ(Viewer.TopLine, 0);
    TearDown();
  }
}

TEST_F(LineIndexTest, ShowsTheLoadingMessageWithTheCursorHidden) {
  OpenAndIndex("one\r\n");
  EXPECT_EQ(Row(13).substr(24, 35), "Loading file called KVMANUAL.DOC...");
  EXPECT_EQ(Trimmed(13).size(), 59u);
  EXPECT_EQ(At(25, 13).attr, 0x1E);
  EXPECT_FALSE(console::CursorVisible());
  EXPECT_NE(term_.Output().find("Loading file called KVMANUAL.DOC..."), std::string::npos)
      << "on the terminal before the pass";
}

TEST_F(LineIndexTest, LongPassShowsProgressUnderTheMessageAndShortOneDoesNot) {
  OpenAndIndex(NumberedManual(20000));  // the clock stands still: a quick pass
  EXPECT_EQ(Trimmed(14), "") << "a quick pass shows no progress";
  SetUp();
  term_.AdvanceClockOnEveryLook(100);  // the pass seems slow: 100 ms a look
  OpenAndIndex(NumberedManual(60000));
  EXPECT_EQ(Viewer.LineCount, 60000);
  const std::string bar = Row(14).substr(24, 35);
  EXPECT_EQ(bar.size(), 35u);
  EXPECT_EQ(bar.back(), '%') << bar;
  EXPECT_NE(bar.find('\xDB'), std::string::npos) << "some of the bar filled";
  EXPECT_EQ(Row(13).substr(24, 35), "Loading file called KVMANUAL.DOC...") << "the message stays";
  // Progress is drawn every 4,096 lines at most, and only when the clock says
  // so: a few frames besides the loading message's.
  EXPECT_GE(term_.writes(), 3);
  EXPECT_LE(term_.writes(), 2 + 60000 / 4096 + 1);
}

TEST_F(LineIndexTest, ExactlyFifteenThousandAndOneLines) {
  OpenAndIndex(NumberedManual(15001));
  ASSERT_EQ(Viewer.LineCount, 15001);
  const std::vector<int32_t> starts = NumberedStarts(15001);
  for (int i = 0; i < 15001; ++i) {
    ASSERT_EQ(LineStart[i], starts[i]) << i;
  }
}

TEST_F(LineIndexTest, MoreLinesThanFifteenThousandAndOne) {
  OpenAndIndex(NumberedManual(40000));
  ASSERT_EQ(Viewer.LineCount, 40000);
  EXPECT_EQ(LineStart[39999], NumberedStarts(40000)[39999]);
}

TEST_F(LineIndexTest, ManualLongerThanTheTableIsIndexedToTheTablesEnd) {
  // One CR per line: LineTableSize + 100 lines.
  OpenAndIndex(std::string(static_cast<size_t>(LineTableSize) + 100, '\r'));
  EXPECT_EQ(Viewer.LineCount, LineTableSize);
  EXPECT_EQ(LineStart[LineTableSize - 1], LineTableSize - 1);
  EXPECT_EQ(PendingIoError, 0);
}

}  // namespace
}  // namespace kvtest
