// The page: rows from the recorded starts, the status row, colours.
#include <ostream>
#include <string>

#include "os_file.h"
#include "viewer_fixture.h"

namespace kvtest {
namespace {

class PageTest : public ViewerTest {
 protected:
  void Show(int32_t top) {
    Viewer.TopLine = top;
    ReadPage();
    DrawPage();
  }
};

TEST_F(PageTest, FirstPageOfAHundredLines) {
  OpenAndIndex(NumberedManual(100));
  Show(0);
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(Trimmed(row), "Line " + std::to_string(row - 1)) << row;
    EXPECT_EQ(At(1, row).attr, 0x1E) << row;
    EXPECT_EQ(At(80, row).attr, 0x1E) << row;
  }
  EXPECT_EQ(Row(25).substr(1, 5), "   23");
  EXPECT_EQ(Row(25).substr(7, 72), Title);
  for (int column = 2; column <= 6; ++column) {
    EXPECT_EQ(At(column, 25).attr, 0x1E) << "number in yellow on blue, column " << column;
  }
  for (int column = 8; column <= 79; ++column) {
    EXPECT_EQ(At(column, 25).attr, 0x1F) << "title in white on blue, column " << column;
  }
  for (const int column : {1, 7, 80}) {
    EXPECT_EQ(At(column, 25), (console::Cell{' ', 0x1E})) << "column " << column;
  }
  EXPECT_EQ(CurrentAttribute, 0x1E) << "the attribute put back";
  EXPECT_EQ(console::CursorColumn(), 79);
  EXPECT_EQ(console::CursorRow(), 24);
  EXPECT_EQ(term_.sleeps_ms(), 1);
}

TEST_F(PageTest, LastPageShowsTheLastLineOnRow24) {
  OpenAndIndex(NumberedManual(100));
  Show(LastTopLine());
  EXPECT_EQ(Trimmed(1), "Line 76");
  EXPECT_EQ(Trimmed(24), "Line 99");
  EXPECT_EQ(Row(25).substr(1, 5), "   99");
}

struct StatusCase {
  const char* name;
  int32_t lines;  // one CR each; the number is the index of the line on row 24
  const char* columns_1_to_7;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

const StatusCase kStatusCases[] = {
    {"FiveDigits", 100000, " 99999 "},    // columns 2 to 6 as always
    {"SixDigits", 100001, "100000 "},     // columns 1 to 6
    {"SevenDigits", 1048576, "1048575"},  // columns 1 to 7
};

class StatusNumberTest : public PageTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusNumberTest, MoreThanFiveDigitsIsShownWhole) {
  const StatusCase& c = GetParam();
  OpenAndIndex(std::string(static_cast<size_t>(c.lines), '\r'));
  Show(LastTopLine());
  EXPECT_EQ(Row(25).substr(0, 7), c.columns_1_to_7);
  EXPECT_EQ(Row(25).substr(7, 72), Title);
  Show(0);  // back to a short number: nothing of the long one is left
  EXPECT_EQ(Row(25).substr(0, 8), "    23 K");
}

INSTANTIATE_TEST_SUITE_P(Page,
                         StatusNumberTest,
                         ::testing::ValuesIn(kStatusCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PageTest, LongExactAndEmptyLines) {
  const std::string long_line(200, 'L');
  const std::string exact(79, 'E');
  OpenAndIndex(long_line + "\r\n" + exact + "\r\n\r\nafter\r\n");
  Show(0);
  EXPECT_EQ(Row(1), std::string(79, 'L') + " ") << "79 shown, no wrap";
  EXPECT_EQ(Row(2), exact + " ") << "column 80 stays blank";
  EXPECT_EQ(Trimmed(3), "");
  EXPECT_EQ(Trimmed(4), "after");
}

TEST_F(PageTest, RedrawWithTopLineUnchangedReadsTheFileAgain) {
  OpenAndIndex(NumberedManual(100, 20));
  Show(10);
  EXPECT_EQ(Trimmed(1), "Line 10.............");
  // The file changes under the reader; the same page shows what is there now.
  std::string changed = NumberedManual(100, 20);
  changed.replace(static_cast<size_t>(NumberedStarts(100, 20)[10]), 7, "CHANGED");
  dir_.Write(ManualFileName, changed);
  Show(10);
  EXPECT_EQ(Trimmed(1), "CHANGED.............");
  EXPECT_EQ(Trimmed(2), "Line 11.............");
}

TEST_F(PageTest, ManualOfFewerThan24LinesLeavesTheRestBlank) {
  OpenAndIndex("one\r\ntwo\r\nthree");
  Show(0);
  EXPECT_EQ(Trimmed(1), "one");
  EXPECT_EQ(Trimmed(3), "three");
  for (int row = 4; row <= 24; ++row) {
    EXPECT_EQ(Trimmed(row), "") << row;
    EXPECT_EQ(At(1, row).attr, 0x1E) << row;
  }
  EXPECT_EQ(Row(25).substr(1, 5), "   23");
}

TEST_F(PageTest, EmptyManualShowsABlankPage) {
  OpenAndIndex("");
  Show(0);
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(Trimmed(row), "") << row;
  }
  EXPECT_EQ(Row(25).substr(7, 72), Title);
}

TEST_F(PageTest, ControlCharactersActAndEscapesShowAsGlyphs) {
  OpenAndIndex("a\tb\x1b[31mc\r\nnext\r\n");
  Show(0);
  EXPECT_EQ(Trimmed(1), "a\tb\x1b[31mc");  // kept as characters in the grid
  const std::string out = term_.Output();
  EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << "never sent as a command";
  EXPECT_NE(out.find("\xe2\x86\x90[31m"), std::string::npos) << "the escape shows as its glyph";
}

struct PageReadsCase {
  const char* name;
  int long_line;  // the index of a line of 8 MiB, or -1
  int64_t calls;  // kernel reads for the page
};

void PrintTo(const PageReadsCase& c, std::ostream* os) {
  *os << c.name;
}

// The page from line 30 on.
const PageReadsCase kPageReadsCases[] = {
    {"ShortLines", -1, 1},
    {"LongLineOnRow11", 40, 2},
    {"LongLineOnRow1", 30, 2},
    {"LongLineOnRow24", 53, 1},
};

class PageReadsTest : public PageTest, public ::testing::WithParamInterface<PageReadsCase> {};

TEST_P(PageReadsTest, ReadsOfAPageDoNotGrowWithItsLines) {
  const PageReadsCase& c = GetParam();
  std::string manual;
  for (int i = 0; i < 100; ++i) {
    manual += i == c.long_line ? std::string(8 << 20, 'L') : "Line " + std::to_string(i);
    manual += "\r\n";
  }
  OpenAndIndex(manual);
  textfile::os::ResetKernelReadCounts();
  Show(30);
  EXPECT_EQ(textfile::os::KernelReadCounts().Calls, c.calls);
  EXPECT_LT(textfile::os::KernelReadCounts().Bytes, 2 * TextReadAheadMax);
  for (int row = 1; row <= 24; ++row) {
    const int line = 29 + row;
    EXPECT_EQ(Trimmed(row),
              line == c.long_line ? std::string(79, 'L') : "Line " + std::to_string(line))
        << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Page,
                         PageReadsTest,
                         ::testing::ValuesIn(kPageReadsCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PageTest, LineAcrossTheIndexLimitShowsItsFirstCharacters) {
  {
    const IndexLimitFor limit(10);
    OpenAndIndex("AB\r\n" + std::string(200, 'x') + "\r\nnever\r\n");
  }
  ASSERT_EQ(Viewer.LineCount, 2);
  Show(0);
  EXPECT_EQ(Trimmed(1), "AB");
  EXPECT_EQ(Trimmed(2), std::string(79, 'x')) << "the page reads past the limit";
  EXPECT_EQ(Trimmed(3), "");
}

TEST_F(PageTest, ShortenedFileShowsBlankRowsPastItsNewEnd) {
  OpenAndIndex(NumberedManual(100));
  dir_.Write(ManualFileName, NumberedManual(30));
  Show(20);
  EXPECT_EQ(Trimmed(1), "Line 20");
  EXPECT_EQ(Trimmed(10), "Line 29");
  EXPECT_EQ(Trimmed(11), "");
  EXPECT_EQ(PendingIoError, 0);
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// What the terminal is sent for one move, on a manual of ~60-character lines.
class MoveBytesTest : public PageTest {
 protected:
  size_t BytesFor(int32_t from, int32_t to) {
    Show(from);
    term_.TakeOutput();
    Show(to);
    return term_.TakeOutput().size();
  }
};

std::string SixtyCharacterManual(int lines) {
  std::string bytes;
  for (int i = 0; i < lines; ++i) {
    std::string line = "Line " + std::to_string(i) + ":";
    for (int w = 0; line.size() < 60; ++w) {
      line += " word" + std::to_string((i * 7 + w * 3) % 97);
    }
    bytes += line.substr(0, 60) + "\r\n";
  }
  return bytes;
}

// Up writes the row that comes in at the top; Down the row that comes in at the
// bottom and row 1 anew, as no line ever leaves row 1 upwards (it would end up
// in the terminal's scrollback): the text of one row more.
TEST_F(MoveBytesTest, OneLineMoveCostsAboutOneRowUpAndTwoDown) {
  OpenAndIndex(SixtyCharacterManual(200));
  BytesFor(49, 50);  // the first scroll also sets the terminal's scroll region
  EXPECT_LE(BytesFor(50, 51), 115u + 60u) << "Down";
  EXPECT_LE(BytesFor(51, 50), 115u) << "Up";
}

TEST_F(MoveBytesTest, PageMoveSendsOnlyTheRowsText) {
  OpenAndIndex(SixtyCharacterManual(200));
  EXPECT_LE(BytesFor(50, 74), 1700u) << "Page Down";
  EXPECT_LE(BytesFor(74, 50), 1700u) << "Page Up";
}

TEST_F(MoveBytesTest, RedrawOfTheSamePageSendsNothingButTheFrame) {
  OpenAndIndex(SixtyCharacterManual(200));
  EXPECT_EQ(BytesFor(50, 50), 0u);
}

}  // namespace
}  // namespace kvtest
