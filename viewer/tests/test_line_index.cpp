// The index of line starts, as a table of manual bytes and expected starts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "os_file.h"
#include "viewer_fixture.h"

namespace kvtest {
namespace {

using LineIndexTest = ViewerTest;

struct IndexCase {
  const char* name;
  std::string bytes;
  std::vector<int32_t> starts;
};

void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << c.name;
}

const IndexCase kIndexCases[] = {
    {"EmptyFile", "", {}},
    {"CrLfEnds", "A\r\nB\r\n", {0, 3}},
    {"NoEndOnTheLastLine", "A\r\nB", {0, 3}},
    {"CrAloneEndsALine", "A\rB\r", {0, 2}},
    {"LfAloneIsACharacter", "A\nB\n", {0}},
    {"EmptyLineBetween", "A\r\r\nB", {0, 2, 4}},
    {"MarkFirst", "\x1A", {}},
    {"MarkAfterALine",
     "A\r\n\x1A"
     "B\r\n",
     {0}},
    {"MarkInsideALine",
     "A\x1A"
     "B\r\n",
     {0}},
    // CR byte 127, LF byte 128.
    {"CrLfAcrossTheBlockBoundary", std::string(127, 'a') + "\r\n" + "b\r\n", {0, 129}},
    {"OnlyLineEnds", "\r\n\r\n\r", {0, 2, 4}},
    // Where the pass scans 16 bytes at a time: a 1Ah in the second 16, and one
    // in the last bytes of a block, which an overlapping load looks at.
    {"MarkAtByte20OfA40ByteLine",
     std::string(20, 'a') + "\x1A" + std::string(19, 'b') + "\r\nnext\r\n",
     {0}},
    {"MarkNearTheEndOfTheBlock",
     "A\r\n" + std::string(117, 'x') + "\x1A" + std::string(20, 'y') + "\r\nnext\r\n",
     {0, 3}},
};

class IndexRulesTest : public ViewerTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexRulesTest, LineStartsAndCounts) {
  const IndexCase& c = GetParam();
  OpenAndIndex(c.bytes);
  EXPECT_EQ(Viewer.LineCount, static_cast<int32_t>(c.starts.size())) << Hex(c.bytes);
  for (size_t i = 0; i < c.starts.size(); ++i) {
    EXPECT_EQ(LineStart[i], c.starts[i]) << "line " << i;
  }
  EXPECT_EQ(LineStart[c.starts.size()], 0) << "nothing written past the last line";
  EXPECT_EQ(Viewer.TopLine, 0);
}

INSTANTIATE_TEST_SUITE_P(LineIndex,
                         IndexRulesTest,
                         ::testing::ValuesIn(kIndexCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LineIndexTest, ShowsTheLoadingMessageWithTheCursorHidden) {
  OpenAndIndex("one\r\n");
  EXPECT_EQ(Row(13).substr(24, 35), "Loading file called KVMANUAL.DOC...");
  EXPECT_EQ(Trimmed(13).size(), 59u);
  EXPECT_EQ(At(25, 13).attr, 0x1E);
  EXPECT_FALSE(console::CursorVisible());
  EXPECT_NE(term_.Output().find("Loading file called KVMANUAL.DOC..."), std::string::npos)
      << "on the terminal before the pass";
}

TEST_F(LineIndexTest, QuickPassShowsNoProgress) {
  OpenAndIndex(NumberedManual(20000));  // the clock stands still: a quick pass
  EXPECT_EQ(Viewer.LineCount, 20000);
  EXPECT_EQ(Trimmed(14), "") << "a quick pass shows no progress";
}

// Whether a bar of `filled` cells of 30 and `percent` can show the same part
// of the pass: each is that part rounded down, in thirtieths and hundredths.
bool SamePart(int filled, int percent) {
  return filled * 100 < (percent + 1) * 30 && percent * 30 < (filled + 1) * 100;
}

struct ProgressCase {
  const char* name;
  std::string (*manual)();
  int32_t line_count;
  int min_filled;  // of the last bar drawn
  int min_writes;  // frames sent, the loading message's among them
  int max_writes;
  int64_t limit = 0;  // the index limit, when lowered
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

// A slow pass stops every 64 KiB and draws progress when the clock says so: a
// few frames besides the loading message's, and on one long line too.
const ProgressCase kProgressCases[] = {
    {"ManyShortLines", [] { return NumberedManual(60000); }, 60000, 1, 3,
     2 + static_cast<int>(NumberedManual(60000).size() >> 16) + 1},
    // 8 MiB is 128 stops of 64 KiB; progress is drawn at every other one, and
    // the last bar drawn is nearly full.
    {"OneLongLine", [] { return std::string(8 << 20, 'x'); }, 1, 28, 2 + 128 / 2 - 2, 2 + 128},
    // A manual larger than the limit: the pass ends at the limit, and so does
    // the bar (4 MiB is 64 stops).
    {"PastTheIndexLimit", [] { return std::string(8 << 20, 'x'); }, 1, 28, 2 + 64 / 2 - 2, 2 + 64,
     4 << 20},
};

class ProgressTest : public ViewerTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, BarUnderTheMessageAgreesWithItsPercentage) {
  const ProgressCase& c = GetParam();
  const IndexLimitFor limit(c.limit > 0 ? c.limit : IndexLimit);
  term_.AdvanceClockOnEveryLook(100);  // the pass seems slow: 100 ms a look
  OpenAndIndex(c.manual());
  EXPECT_EQ(Viewer.LineCount, c.line_count);
  EXPECT_EQ(Row(13).substr(24, 35), "Loading file called KVMANUAL.DOC...") << "the message stays";
  const std::string bar = Row(14).substr(24, 35);
  ASSERT_EQ(bar.size(), 35u);
  EXPECT_EQ(bar.back(), '%') << bar;
  const std::string cells = bar.substr(0, 30);
  const size_t shade = std::min(cells.find_first_not_of('\xDB'), cells.size());
  EXPECT_EQ(cells.find_first_not_of('\xB0', shade), std::string::npos)
      << "full blocks, then light shade: " << bar;
  const auto filled = static_cast<int>(shade);
  const int percent = std::stoi(bar.substr(30, 4));
  EXPECT_TRUE(SamePart(filled, percent)) << filled << " cells filled for " << percent << "%";
  EXPECT_GE(filled, c.min_filled);
  EXPECT_GE(term_.writes(), c.min_writes);
  EXPECT_LE(term_.writes(), c.max_writes);
}

INSTANTIATE_TEST_SUITE_P(LineIndex,
                         ProgressTest,
                         ::testing::ValuesIn(kProgressCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The percentage on row 14 when a bar is shown there; -1 when none is.
int ShownPercent() {
  const std::string text = RowText(console::ScreenGrid(), 14);
  return text[58] == '%' ? std::stoi(text.substr(54, 4)) : -1;
}

TEST_F(LineIndexTest, BarStaysAtAHundredPercentWhenTheFileGrowsWhileItLoads) {
  term_.AdvanceClockOnEveryLook(100);
  std::vector<int> shown;
  bool grown = false;
  term_.OnWrite([&] {
    if (const int percent = ShownPercent(); percent >= 0) {
      shown.push_back(percent);
      if (!grown) {  // the pass took the size already: 8 MiB
        grown = true;
        std::ofstream(dir_.path() + "/" + ManualFileName, std::ios::app)
            << std::string(8 << 20, 'y');
      }
    }
  });
  OpenAndIndex(std::string(8 << 20, 'x'));
  EXPECT_EQ(TextFilePos(Viewer.ManualFile), 16 << 20) << "the pass read what was added";
  ASSERT_GE(shown.size(), 2u);
  EXPECT_LE(*std::max_element(shown.begin(), shown.end()), 100);
  EXPECT_EQ(shown.back(), 100);
}

// A break, or a run-time error, during a pass that shows progress: each is
// written where the loading message's line end left the cursor, in column 1
// of the row under it, as it would be without a bar.
struct EndWhileLoadingCase {
  const char* name;
  void (*end)(FakeTerminal&);  // once a bar is shown
  int status;
  const char* text;
};

void PrintTo(const EndWhileLoadingCase& c, std::ostream* os) {
  *os << c.name;
}

const EndWhileLoadingCase kEndWhileLoadingCases[] = {
    {"CtrlC", [](FakeTerminal& term) { term.Type("\x03"); }, 255, "^C"},
    // Reads of the manual fail from now on (at these offsets, the process's
    // own memory has nothing mapped).
    {"RunTimeError",
     [](FakeTerminal&) {
       const int bad = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
       dup2(bad, Viewer.ManualFile.FileHandle);
       close(bad);
     },
     5, "Runtime error 005 at "},
};

class EndWhileLoadingTest : public ViewerTest,
                            public ::testing::WithParamInterface<EndWhileLoadingCase> {};

TEST_P(EndWhileLoadingTest, AppearsWhereTheMessageLeftTheCursor) {
  const EndWhileLoadingCase& c = GetParam();
  term_.AdvanceClockOnEveryLook(100);
  bool ended = false;
  term_.OnWrite([&] {
    if (!ended && ShownPercent() >= 0) {
      ended = true;
      c.end(term_);
    }
  });
  EXPECT_EQ(ExitStatusOf([&] { OpenAndIndex(std::string(16 << 20, 'x')); }), c.status);
  ASSERT_TRUE(ended) << "no progress shown";
  const std::string text = c.text;
  EXPECT_EQ(Row(14).substr(0, text.size()), text) << Row(14);
  EXPECT_EQ(Row(14).substr(40, 14), std::string(14, '\xB0')) << "the bar stays " << Row(14);
  EXPECT_EQ(Trimmed(15), "") << "the line end goes on to the next row";
  EXPECT_EQ(console::CursorRow(), 14);
  EXPECT_EQ(console::CursorColumn(), 0);
}

INSTANTIATE_TEST_SUITE_P(LineIndex,
                         EndWhileLoadingTest,
                         ::testing::ValuesIn(kEndWhileLoadingCases),
                         [](const auto& row) { return std::string(row.param.name); });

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
  const char* name;
  std::string bytes;
  int64_t limit;
  std::vector<int32_t> starts;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

const LimitCase kLimitCases[] = {
    {"InsideALongLine", "A\r\n" + std::string(400, 'x') + "\r\nB\r\n", 300, {0, 3}},
    {"InsideTheFirstLine", std::string(400, 'x') + "\r\nB", 200, {0}},
    {"AtALineStart", "AB\r\nCD\r\nEF", 4, {0}},
    {"BetweenCrAndLf", "AB\r\nCD", 3, {0}},
    {"JustPastALineStart", "AB\r\nCD\r\nEF", 5, {0, 4}},
    {"OnABlockEdge", std::string(400, 'x') + "\r\nB", 256, {0}},
    {"PastTheEnd", "AB\r\nCD", 1000, {0, 4}},
};

class IndexLimitTest : public ViewerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(IndexLimitTest, PassEndsAtTheLimitWhereverItFalls) {
  const LimitCase& c = GetParam();
  const IndexLimitFor limit(c.limit);
  textfile::os::ResetKernelReadCounts();
  OpenAndIndex(c.bytes);
  EXPECT_EQ(Viewer.LineCount, static_cast<int32_t>(c.starts.size()));
  for (size_t i = 0; i < c.starts.size(); ++i) {
    EXPECT_EQ(LineStart[i], c.starts[i]) << "line " << i;
  }
  EXPECT_LE(textfile::os::KernelReadCounts().Furthest, c.limit) << "read past the limit";
  EXPECT_EQ(Viewer.ManualFile.ReadLimit, 0) << "pages may read past it";
  EXPECT_EQ(PendingIoError, 0);
}

INSTANTIATE_TEST_SUITE_P(LineIndex,
                         IndexLimitTest,
                         ::testing::ValuesIn(kLimitCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LineIndexTest, ExactlyFifteenThousandAndOneLines) {
  OpenAndIndex(NumberedManual(15001));
  ASSERT_EQ(Viewer.LineCount, 15001);
  const std::vector<int32_t> starts = NumberedStarts(15001);
  for (size_t i = 0; i < 15001; ++i) {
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
