// The index of line starts, as a table of manual bytes and expected starts.
#include <algorithm>
#include <string>
#include <vector>

#include "os_file.h"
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
  // The pass stops every 64 KiB at most, and draws progress only when the
  // clock says so: a few frames besides the loading message's.
  EXPECT_GE(term_.writes(), 3);
  EXPECT_LE(term_.writes(), 2 + static_cast<int>(NumberedManual(60000).size() >> 16) + 1);
}

TEST_F(LineIndexTest, ProgressMovesDuringOneLongLine) {
  term_.AdvanceClockOnEveryLook(100);  // a slow pass
  OpenAndIndex(std::string(8 << 20, 'x'));
  EXPECT_EQ(Viewer.LineCount, 1);
  const std::string bar = Row(14).substr(24, 35);
  EXPECT_GE(std::count(bar.begin(), bar.end(), '\xDB'), 28) << "the last bar drawn, nearly full";
  EXPECT_EQ(bar.back(), '%');
  // 8 MiB is 128 stops of 64 KiB; progress is drawn at every other one.
  EXPECT_GE(term_.writes(), 2 + 128 / 2 - 2);
}

TEST_F(LineIndexTest, CtrlCEndsThePassInsideALongLine) {
  term_.AdvanceClockOnEveryLook(5);
  // The Ctrl-C comes after a few looks at the keyboard (each silence is one).
  std::string keys;
  for (int i = 0; i < 5; ++i) {
    keys += "\xFF\xFE";
  }
  term_.Type(keys + "\x03");
  const std::string manual = "first\r\n" + std::string(16 << 20, 'x');
  EXPECT_EQ(ExitStatusOf([&] { OpenAndIndex(manual); }), 255);
  EXPECT_EQ(Viewer.LineCount, 1) << "ended in the second line";
  const int32_t at = TextFilePos(Viewer.ManualFile);
  EXPECT_GT(at, 7);
  EXPECT_LT(at, 1 << 20) << "the pass read on long after the Ctrl-C";
  EXPECT_NE(term_.Output().find("^C"), std::string::npos);
}

struct LimitCase {
  const char* what;
  std::string bytes;
  int64_t limit;
  std::vector<int32_t> starts;
};

TEST_F(LineIndexTest, PassEndsAtTheLimitWhereverItFalls) {
  const std::string x400(400, 'x');
  const LimitCase cases[] = {
      {"inside a long line", "A\r\n" + x400 + "\r\nB\r\n", 300, {0, 3}},
      {"inside the first line", x400 + "\r\nB", 200, {0}},
      {"at a line start", "AB\r\nCD\r\nEF", 4, {0}},
      {"between CR and LF", "AB\r\nCD", 3, {0}},
      {"just past a line start", "AB\r\nCD\r\nEF", 5, {0, 4}},
      {"on a block edge", x400 + "\r\nB", 256, {0}},
      {"past the end", "AB\r\nCD", 1000, {0, 4}},
  };
  for (const LimitCase& c : cases) {
    SetUp();
    const IndexLimitFor limit(c.limit);
    textfile::os::ResetKernelReadCounts();
    OpenAndIndex(c.bytes);
    EXPECT_EQ(Viewer.LineCount, static_cast<int32_t>(c.starts.size())) << c.what;
    for (size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(LineStart[i], c.starts[i]) << c.what << " line " << i;
    }
    EXPECT_LE(textfile::os::KernelReadCounts().Furthest, c.limit)
        << c.what << ": read past the limit";
    EXPECT_EQ(Viewer.ManualFile.ReadLimit, 0) << c.what << ": pages may read past it";
    EXPECT_EQ(PendingIoError, 0) << c.what;
    TearDown();
  }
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
