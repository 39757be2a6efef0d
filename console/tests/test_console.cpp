// The console on an in-memory terminal: keys, line input, breaks, output timing,
// resize and the hand-back.
#include "console/console.h"

#include <string>

#include <gtest/gtest.h>

#include "fake_terminal.h"
#include "grid.h"
#include "renderer.h"
#include "test_support.h"

namespace {

using kvtest::ExitStatusOf;
using kvtest::FakeTerminal;

std::string RowText(int row) {  // 1-based
  std::string text;
  for (const console::Cell& c : console::ScreenGrid().cells[row - 1]) {
    text += static_cast<char>(c.ch);
  }
  return text;
}

std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::ResetTextFiles();
    console::StartConsoleOn(term_, console::DisplayOptions{});
  }
  void TearDown() override { SetHandBackRoutine(nullptr); }

  std::string ReadLine() {
    uint8_t line[128];
    const int n = ConsoleReadLine(line);
    return std::string(reinterpret_cast<char*>(line), static_cast<size_t>(n));
  }

  FakeTerminal term_;
};

TEST_F(ConsoleTest, KeysWithoutACharacterGiveZeroThenTheirScanCode) {
  term_.Type(
      "\x1b[A"
      "a"
      "\x1b[6~");
  EXPECT_EQ(GetKeyChar(), 0);
  EXPECT_TRUE(KeyWaiting());  // the scan code is held
  EXPECT_EQ(GetKeyChar(), 0x48);
  EXPECT_EQ(GetKeyChar(), 'a');
  EXPECT_EQ(GetKeyChar(), 0);
  EXPECT_EQ(GetKeyChar(), 0x51);
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(ConsoleTest, LoneEscIsEscOnlyAfterSilence) {
  term_.TypeKey("\x1b");
  term_.Type("x");
  EXPECT_EQ(GetKeyChar(), 0x1B);
  EXPECT_EQ(GetKeyChar(), 'x');
}

TEST_F(ConsoleTest, EscWaitingForMoreBytesBecomesEscWhenTheWaitTimesOut) {
  term_.Type("\x1b");
  EXPECT_EQ(GetKeyChar(), 0x1B);  // the fake's clock runs through the Esc delay
}

TEST_F(ConsoleTest, LineInputEchoesAndEdits) {
  struct Case {
    const char* what;
    std::string typed;
    std::string line;
    std::string echo;  // row 1 after the line
  };
  const Case cases[] = {
      {"plain", "hello\r", "hello\r\n", "hello"},
      {"backspace",
       "abc\x7f"
       "d\r",
       "abd\r\n", "abd"},
      {"backspace on empty",
       "\x7f\x7f"
       "z\r",
       "z\r\n", "z"},
      {"ctrl-z, tab and arrows ignored", "a\x1a\t\x1b[Cb\r", "ab\r\n", "ab"},
      {"code page 437 from UTF-8", "caf\xc3\xa9\r", "caf\x82\r\n", "caf\x82"},
  };
  for (const Case& c : cases) {
    SetUp();
    term_ = FakeTerminal{};
    console::StartConsoleOn(term_, console::DisplayOptions{});
    ClearScreen();
    term_.Type(c.typed);
    EXPECT_EQ(ReadLine(), c.line) << c.what;
    EXPECT_EQ(Trimmed(RowText(1)), c.echo) << c.what;
    EXPECT_EQ(console::CursorRow(), 1) << c.what;  // Enter echoed a line end
    EXPECT_EQ(console::CursorColumn(), 0) << c.what;
  }
}

TEST_F(ConsoleTest, EscErasesTheWholeTypedLine) {
  ClearScreen();
  term_.Type("abc");
  term_.TypeKey("\x1b");
  term_.Type("xy\r");
  EXPECT_EQ(ReadLine(), "xy\r\n");
  EXPECT_EQ(Trimmed(RowText(1)), "xy");
}

TEST_F(ConsoleTest, LineInputKeepsAtMost126Characters) {
  ClearScreen();
  term_.Type(std::string(130, 'a') + "\r");
  EXPECT_EQ(ReadLine(), std::string(126, 'a') + "\r\n");
  EXPECT_EQ(Trimmed(RowText(1)) + Trimmed(RowText(2)), std::string(126, 'a'));
}

TEST_F(ConsoleTest, StandardFilesGoThroughTheConsole) {
  ClearScreen();
  WriteTextLine(StandardOutput, "written");
  EXPECT_EQ(Trimmed(RowText(1)), "written");
  EXPECT_EQ(console::CursorRow(), 1);
  term_.Type("typed\r");
  SkipTextLine(StandardInput);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_EQ(Trimmed(RowText(2)), "typed");
}

TEST_F(ConsoleTest, AWriteShowsBeforeItReturns) {
  ConsoleWrite("now");
  EXPECT_NE(term_.Output().find("now"), std::string::npos);
}

TEST_F(ConsoleTest, AHeldUpdateReachesTheTerminalInOneWriteAtTheNextWait) {
  ConsoleWrite("first");
  const int writes = term_.writes();
  term_.TakeOutput();
  BeginScreenUpdate();
  for (int row = 1; row <= 24; ++row) {
    MoveCursor(1, static_cast<uint8_t>(row));
    ConsoleWrite("row text");
  }
  EXPECT_EQ(term_.writes(), writes);
  PauseMs(1);
  EXPECT_EQ(term_.writes(), writes + 1);
  EXPECT_EQ(term_.sleeps_ms(), 1);
  const std::string frame = term_.TakeOutput();
  EXPECT_EQ(frame.rfind("\x1b[?2026h", 0), 0u) << "a synchronized update";
}

TEST_F(ConsoleTest, ManyBellsInOneWriteBeepOnce) {
  term_.TakeOutput();
  ConsoleWrite("\a\a\a");
  const std::string out = term_.TakeOutput();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1) << out;
}

TEST_F(ConsoleTest, CtrlCInAKeyReadWritesCaretCAndEndsWith255) {
  ClearScreen();
  ConsoleWrite("text");
  term_.Type(
      "\x03"
      "more keys");
  EXPECT_EQ(ExitStatusOf([] { GetKeyChar(); }), 255);
  EXPECT_EQ(Trimmed(RowText(1)), "text^C");
  EXPECT_EQ(console::CursorRow(), 1);
  EXPECT_EQ(console::CursorColumn(), 0);
  EXPECT_TRUE(term_.modes_restored());
}

TEST_F(ConsoleTest, InterruptSignalActsAtTheEndOfTheNextScreenWrite) {
  ClearScreen();
  term_.Raise(console::kEventBreak);
  EXPECT_EQ(ExitStatusOf([] { ConsoleWrite("shown"); }), 255);
  EXPECT_EQ(Trimmed(RowText(1)), "shown^C");
}

TEST_F(ConsoleTest, CtrlCTypedDuringWorkIsNoticedByTheNextScreenWrite) {
  term_.Type("\x03");
  EXPECT_EQ(ExitStatusOf([] { ConsoleWrite("progress"); }), 255);
}

TEST_F(ConsoleTest, TerminalThatGoesAwayEndsTheProgram) {
  // Nothing typed: the fake reports a hang-up when the program waits for ever.
  EXPECT_EQ(ExitStatusOf([] { GetKeyChar(); }), 129);
  EXPECT_TRUE(term_.starved());
}

TEST_F(ConsoleTest, WriteToAGoneTerminalEndsTheProgram) {
  term_.FailWrites();
  EXPECT_EQ(ExitStatusOf([] { ConsoleWrite("lost"); }), 129);
  EXPECT_TRUE(term_.modes_restored());
}

TEST_F(ConsoleTest, EndingWhileTheTerminalIsGoneKeepsTheExitStatus) {
  ConsoleWrite("x");
  term_.FailWrites();
  ClearScreen();  // something left to show at the end
  EXPECT_EQ(ExitStatusOf([] { Terminate(0); }), 0);
  EXPECT_TRUE(term_.modes_restored());
}

TEST_F(ConsoleTest, TerminateHandsTheTerminalBack) {
  ConsoleWrite("x");
  term_.TakeOutput();
  EXPECT_EQ(ExitStatusOf([] { Terminate(0); }), 0);
  const std::string out = term_.Output();
  const std::string_view hand_back = console::HandBackSequence();
  ASSERT_GE(out.size(), hand_back.size());
  EXPECT_EQ(out.substr(out.size() - hand_back.size()), hand_back);
  EXPECT_TRUE(term_.modes_restored());
}

TEST_F(ConsoleTest, BreakInAStandardOutputWriteShowsTheTextOnce) {
  ClearScreen();
  term_.Raise(console::kEventBreak);
  EXPECT_EQ(ExitStatusOf([] { WriteText(StandardOutput, "shown"); }), 255);
  EXPECT_EQ(Trimmed(RowText(1)), "shown^C");
  EXPECT_EQ(Trimmed(RowText(2)), "") << "handed over again by Terminate";
}

TEST_F(ConsoleTest, SmallTerminalGetsANoticeAndTheScreenComesBackWhenItGrows) {
  ConsoleWrite("content");
  term_.TakeOutput();
  term_.Resize(60, 20);
  ConsoleWrite("!");
  const std::string notice = term_.TakeOutput();
  EXPECT_NE(notice.find("80x25"), std::string::npos) << notice;
  EXPECT_NE(notice.find("60x20"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("content"), std::string::npos);
  term_.Resize(100, 30);
  term_.Type("k");
  EXPECT_EQ(GetKeyChar(), 'k');  // keys still work
  ConsoleWrite("?");
  const std::string redraw = term_.TakeOutput();
  EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redraw.find("content!?"), std::string::npos) << "drawn again in full";
}

TEST_F(ConsoleTest, ContinueAfterStopDrawsEverythingAgain) {
  ConsoleWrite("content");
  term_.TakeOutput();
  term_.Raise(console::kEventContinued);
  ConsoleWrite("");
  EXPECT_NE(term_.TakeOutput().find("content"), std::string::npos);
}

TEST_F(ConsoleTest, CursorTypeHidesAndShows) {
  SetCursorType(0x20, 0x00);
  EXPECT_FALSE(console::CursorVisible());
  ConsoleWrite("");
  EXPECT_NE(term_.TakeOutput().find("\x1b[?25l"), std::string::npos);
  SetCursorType(0x06, 0x07);
  EXPECT_TRUE(console::CursorVisible());
  ConsoleWrite("");
  const std::string out = term_.TakeOutput();
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[3 q"), std::string::npos) << "underline cursor";
}

TEST_F(ConsoleTest, StartAttributeIsLightGreyOnBlack) {
  EXPECT_EQ(CurrentAttribute, 0x07);
}

}  // namespace

namespace {

TEST_F(ConsoleTest, CtrlAtIsAKeyWithoutACharacterNotABreak) {
  term_.Type(std::string(1, '\0'));
  EXPECT_EQ(GetKeyChar(), 0);
  EXPECT_EQ(GetKeyChar(), 0x03);  // its scan code
  ConsoleWrite("still running");
  EXPECT_NE(term_.Output().find("still running"), std::string::npos);
}

}  // namespace
