// Start-up, the missing-file screen, and shutdown.
#include <string>

#include "viewer_fixture.h"

namespace kvtest {
namespace {

using StartupTest = ViewerTest;

TEST_F(StartupTest, MissingManualShowsTheErrorScreenAndWaitsForEnter) {
  // Typed text, a Backspace and an Esc before Enter: echoed, edited, thrown away.
  const int status = Run(nullptr, "abc\x7f" + kKeyEsc + "de\r");
  // Status 0 shows that Enter, not running out of input, ended the wait.
  EXPECT_EQ(status, 0);
  const char* rows[] = {
      "",
      "                   ERROR!",
      "                   ======",
      "",
      "The file called KVMANUAL.DOC is not in the same directory",
      "where your program files reside.",
      "",
      "Press 'ENTER' to Continue...de",
  };
  for (int row = 1; row <= 8; ++row) {
    EXPECT_EQ(Trimmed(row), rows[row - 1]) << "row " << row;
  }
  for (int row = 9; row <= 25; ++row) {
    EXPECT_EQ(Trimmed(row), "") << "row " << row;
  }
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(At(1, row).attr, 0x1E) << "all yellow on blue, row " << row;
    EXPECT_EQ(At(80, row).attr, 0x1E) << "all yellow on blue, row " << row;
  }
  // The prompt "Press 'ENTER' to Continue..." is 28 characters long, so the first kept keystroke
  // lands in column 29.
  EXPECT_EQ(At(29, 8).ch, 'd') << "typing starts in column 29";
  EXPECT_EQ(console::CursorRow(), 8) << "Enter echoed a line end: row 9";
  EXPECT_EQ(console::CursorColumn(), 0);
  EXPECT_TRUE(console::CursorVisible());
  EXPECT_TRUE(term_.modes_restored());
}

TEST_F(StartupTest, EscDoesNotEndTheWaitOnTheErrorScreen) {
  // Esc never ends the wait, so the typed input runs out while the prompt is still waiting; that
  // case gives status 129, as with no keys at all.
  EXPECT_EQ(Run(nullptr, kKeyEsc + kKeyEsc), 129) << "still waiting when the input ran out";
}

TEST_F(StartupTest, PromptLeavesTheCursorInColumn29OfRow8) {
  EXPECT_EQ(Run(nullptr, ""), 129);
  // The console's cursor position is 0-based: 28 and 7 are column 29 and row 8 in the 1-based
  // terms that Row and At use.
  EXPECT_EQ(console::CursorColumn(), 28);
  EXPECT_EQ(console::CursorRow(), 7);
}

TEST_F(StartupTest, EmptyManualOpensWithoutTheErrorScreen) {
  const std::string empty;
  // An empty file still exists, so it opens with zero lines, and Down on it is harmless.
  EXPECT_EQ(Run(&empty, kKeyDown + kKeyEsc), 0);
  EXPECT_EQ(Viewer.LineCount, 0);
  EXPECT_EQ(term_.Output().find("ERROR!"), std::string::npos);
  EXPECT_NE(term_.Output().find("Korvinshaller Manual Reader"), std::string::npos);
}

TEST_F(StartupTest, EscClearsTheScreenInTheStartColoursWithTheCursorBack) {
  const std::string manual = NumberedManual(50);
  EXPECT_EQ(Run(&manual, kKeyPageDown + kKeyEsc), 0);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // ASSERT stops at the first wrong cell rather than reporting up to 2000 failures.
      ASSERT_EQ(At(column, row), (console::Cell{' ', 0x07})) << column << "," << row;
    }
  }
  EXPECT_EQ(console::CursorColumn(), 0);
  EXPECT_EQ(console::CursorRow(), 0);
  EXPECT_TRUE(console::CursorVisible());
  // The cells and the current attribute both end at 0x07, not at the viewer's 0x1E, so Esc also
  // puts the colours back.
  EXPECT_EQ(CurrentAttribute, 0x07);
  EXPECT_EQ(Viewer.ManualFile.OpenMode, FileMode::Closed);
  const std::string out = term_.Output();
  EXPECT_EQ(out.find(" q"), std::string::npos) << "a cursor shape was set (DECSCUSR)";
}

TEST_F(StartupTest, StartViewerSavesTheStartAttributeAndSetsYellowOnBlue) {
  // 0x4A differs from 0x1E, so SavedAttribute shows that the value was taken before StartViewer
  // switched to yellow on blue.
  CurrentAttribute = 0x4A;  // whatever the console found
  dir_.Write(ManualFileName, "x");
  StartViewer();
  EXPECT_EQ(Viewer.SavedAttribute, 0x4A);
  EXPECT_EQ(CurrentAttribute, 0x1E);
  EXPECT_EQ(Viewer.TitleText.View(), Title);
  EXPECT_EQ(Viewer.ManualFile.OpenMode, FileMode::Reading);
}

TEST_F(StartupTest, ReadErrorEndsWithTheRunTimeReport) {
  // A line start that the operating system refuses: the page's check reports it.
  dir_.Write(ManualFileName, NumberedManual(30));
  StartViewer();
  IndexManual();
  // A negative start makes the page's read fail. ExitStatusOf returns 22, and the report shows
  // that number padded to three digits.
  LineStart[3] = -5;
  EXPECT_EQ(ExitStatusOf([] {
              ReadPage();
              DrawPage();
            }),
            22);
  EXPECT_NE(term_.Output().find("Runtime error 022 at "), std::string::npos);
  // The terminal modes are restored even when the run ends with a runtime error.
  EXPECT_TRUE(term_.modes_restored());
}

}  // namespace
}  // namespace kvtest
