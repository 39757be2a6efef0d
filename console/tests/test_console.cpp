// The console on an in-memory terminal: keys, line input, breaks, output timing,
// resize and the hand-back.
#include "console/console.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/grid.h"
#include "fake_terminal.h"
#include "renderer.h"
#include "test_support.h"

namespace {

using kvtest::ExitStatusOf;
using kvtest::FakeTerminal;

// The text of row `row` (1-based) of the console's screen.
std::string Shown(int row) {
  return kvtest::RowText(console::ScreenGrid(), row);
}

std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The end of a synchronized update: the size notice's ends with it.
const std::string kClose = "\x1b[?2026l";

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

struct LineInputCase {
  const char* name;
  std::string typed;
  std::string line;
  std::string echo;  // row 1 after the line
};

const LineInputCase kLineInputCases[] = {
    {"Plain", "hello\r", "hello\r\n", "hello"},
    {"Backspace",
     "abc\x7f"
     "d\r",
     "abd\r\n", "abd"},
    {"BackspaceOnEmpty",
     "\x7f\x7f"
     "z\r",
     "z\r\n", "z"},
    {"CtrlZTabAndArrowsIgnored", "a\x1a\t\x1b[Cb\r", "ab\r\n", "ab"},
    {"CodePage437FromUtf8", "caf\xc3\xa9\r", "caf\x82\r\n", "caf\x82"},
};

void PrintTo(const LineInputCase& c, std::ostream* os) {
  *os << c.name;
}

class LineInputTest : public ConsoleTest, public ::testing::WithParamInterface<LineInputCase> {};

TEST_P(LineInputTest, EchoesAndEdits) {
  const LineInputCase& c = GetParam();
  ClearScreen();
  term_.Type(c.typed);
  EXPECT_EQ(ReadLine(), c.line);
  EXPECT_EQ(Trimmed(Shown(1)), c.echo);
  EXPECT_EQ(console::CursorRow(), 1);  // Enter echoed a line end
  EXPECT_EQ(console::CursorColumn(), 0);
}

INSTANTIATE_TEST_SUITE_P(Console,
                         LineInputTest,
                         ::testing::ValuesIn(kLineInputCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConsoleTest, EscErasesTheWholeTypedLine) {
  ClearScreen();
  term_.Type("abc");
  term_.TypeKey("\x1b");
  term_.Type("xy\r");
  EXPECT_EQ(ReadLine(), "xy\r\n");
  EXPECT_EQ(Trimmed(Shown(1)), "xy");
}

TEST_F(ConsoleTest, LineInputKeepsAtMost126Characters) {
  ClearScreen();
  term_.Type(std::string(130, 'a') + "\r");
  EXPECT_EQ(ReadLine(), std::string(126, 'a') + "\r\n");
  EXPECT_EQ(Trimmed(Shown(1)) + Trimmed(Shown(2)), std::string(126, 'a'));
}

TEST_F(ConsoleTest, StandardFilesGoThroughTheConsole) {
  ClearScreen();
  WriteTextLine(StandardOutput, "written");
  EXPECT_EQ(Trimmed(Shown(1)), "written");
  EXPECT_EQ(console::CursorRow(), 1);
  term_.Type("typed\r");
  SkipTextLine(StandardInput);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_EQ(Trimmed(Shown(2)), "typed");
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

TEST_F(ConsoleTest, ABeepIsSentOnceNotWithLaterFrames) {
  ConsoleWrite("text\a");
  const std::string beep = term_.TakeOutput();
  EXPECT_EQ(std::count(beep.begin(), beep.end(), '\a'), 1) << beep;
  // Later frames of every kind: text, a held update, a cleared screen, a
  // redraw after a stop.
  ConsoleWrite("more");
  BeginScreenUpdate();
  ConsoleWrite("held");
  PauseMs(1);
  ClearScreen();
  ConsoleWrite("");
  term_.Raise(console::kEventContinued);
  ConsoleWrite("");
  const std::string later = term_.TakeOutput();
  EXPECT_NE(later.find("more"), std::string::npos) << later;
  EXPECT_NE(later.find("\x1b[2J"), std::string::npos) << "drawn again in full: " << later;
  EXPECT_EQ(later.find('\a'), std::string::npos) << later;
}

TEST_F(ConsoleTest, CtrlCInAKeyReadWritesCaretCAndEndsWith255) {
  ClearScreen();
  ConsoleWrite("text");
  term_.Type(
      "\x03"
      "more keys");
  EXPECT_EQ(ExitStatusOf([] { GetKeyChar(); }), 255);
  EXPECT_EQ(Trimmed(Shown(1)), "text^C");
  EXPECT_EQ(console::CursorRow(), 1);
  EXPECT_EQ(console::CursorColumn(), 0);
  EXPECT_TRUE(term_.modes_restored());
}

// A break that comes while the program works (the interrupt signal, or Ctrl-C
// typed and not yet read) acts at the end of the next write to the screen,
// whichever way it is written: the text shows once, then ^C and a line end.
struct BreakCase {
  const char* name;
  void (*interrupt)(FakeTerminal&);
  void (*write)(const char*);
};

void RaiseBreak(FakeTerminal& term) {
  term.Raise(console::kEventBreak);
}
void TypeCtrlC(FakeTerminal& term) {
  term.Type("\x03");
}
void WriteToConsole(const char* text) {
  ConsoleWrite(text);
}
void WriteToStandardOutput(const char* text) {
  WriteText(StandardOutput, text);
}

const BreakCase kBreakCases[] = {
    {"SignalInAScreenWrite", RaiseBreak, WriteToConsole},
    {"CtrlCTypedBeforeAScreenWrite", TypeCtrlC, WriteToConsole},
    {"SignalInAStandardOutputWrite", RaiseBreak, WriteToStandardOutput},
    {"CtrlCTypedBeforeAStandardOutputWrite", TypeCtrlC, WriteToStandardOutput},
};

void PrintTo(const BreakCase& c, std::ostream* os) {
  *os << c.name;
}

class BreakInAWriteTest : public ConsoleTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakInAWriteTest, ShowsTheTextOnceThenCaretC) {
  const BreakCase& c = GetParam();
  ClearScreen();
  c.interrupt(term_);
  EXPECT_EQ(ExitStatusOf([&] { c.write("shown"); }), 255);
  EXPECT_EQ(Trimmed(Shown(1)), "shown^C");
  EXPECT_EQ(Trimmed(Shown(2)), "") << "handed over again by Terminate";
  EXPECT_EQ(console::CursorRow(), 1);
  EXPECT_EQ(console::CursorColumn(), 0);
  EXPECT_TRUE(term_.modes_restored());
}

INSTANTIATE_TEST_SUITE_P(Console,
                         BreakInAWriteTest,
                         ::testing::ValuesIn(kBreakCases),
                         [](const auto& row) { return std::string(row.param.name); });

std::string HandBackFor(const console::HandBackPlace& place);
bool EndsWith(const std::string& s, const std::string& tail);

TEST_F(ConsoleTest, TerminalThatGoesAwayEndsTheProgram) {
  // Nothing typed: the fake reports a hang-up when the program waits for ever.
  EXPECT_EQ(ExitStatusOf([] { GetKeyChar(); }), 129);
  EXPECT_TRUE(term_.starved());
}

// The keyboard's read or the wait for a key fails, while the screen still
// takes output: the program ends with the run-time error report of the
// system's code, handed back like any end; a hang-up it is not.
struct InputFailureCase {
  const char* name;
  void (*fail)(FakeTerminal&);
  int status;
  const char* report;
};

const InputFailureCase kInputFailureCases[] = {
    {"ReadFails", [](FakeTerminal& term) { term.FailReads(5); }, 5, "Runtime error 005 at "},
    {"WaitFails", [](FakeTerminal& term) { term.FailWaits(1); }, 1, "Runtime error 001 at "},
};

void PrintTo(const InputFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class InputFailureTest : public ConsoleTest,
                         public ::testing::WithParamInterface<InputFailureCase> {};

TEST_P(InputFailureTest, EndsWithAReportNotAHangUp) {
  const InputFailureCase& c = GetParam();
  ClearScreen();
  ConsoleWrite("page");
  c.fail(term_);
  EXPECT_EQ(ExitStatusOf([] { GetKeyChar(); }), c.status);
  EXPECT_FALSE(term_.starved()) << "waited on after the failure";
  EXPECT_LE(term_.waits(), 1) << "a failing wait was tried again";
  EXPECT_EQ(Shown(1).substr(0, 4 + std::string(c.report).size()), "page" + std::string(c.report));
  const std::string out = term_.Output();
  EXPECT_NE(out.find(c.report), std::string::npos) << "the report reached the terminal";
  EXPECT_TRUE(EndsWith(out, HandBackFor({0, 1, false})))
      << testing::PrintToString(out.substr(out.size() - std::min<size_t>(80, out.size())));
  EXPECT_TRUE(term_.modes_restored());
}

INSTANTIATE_TEST_SUITE_P(Console,
                         InputFailureTest,
                         ::testing::ValuesIn(kInputFailureCases),
                         [](const auto& row) { return std::string(row.param.name); });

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

std::string HandBackFor(const console::HandBackPlace& place) {
  return std::string(console::HandBackSequence(place).view());
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Hides the cursor and writes the status row as the viewer does: the cursor
// is left in column 80 of row 25.
void StatusRowWithHiddenCursor() {
  SetCursorType(0x20, 0x00);
  MoveCursor(8, 25);
  ConsoleWrite(std::string(72, 't'));
  ASSERT_EQ(console::CursorColumn(), 79);
  ASSERT_EQ(console::CursorRow(), 24);
}

struct EndCase {
  const char* name;
  void (*end)(FakeTerminal&);
  int status;
  console::HandBackPlace place;
};

const EndCase kEndCases[] = {
    {"AfterText",
     [](FakeTerminal&) {
       ConsoleWrite("x");
       Terminate(0);
     },
     0,
     {1, 0, true}},
    // The shell's output goes below the page, which moves up a row.
    {"InColumn80OfTheLastRow",
     [](FakeTerminal&) {
       StatusRowWithHiddenCursor();
       Terminate(5);
     },
     5,
     {79, 24, true}},
    // "^" in column 80 scrolls, "C" and the line end scroll again.
    {"CtrlCWithTheCursorHidden",
     [](FakeTerminal& term) {
       StatusRowWithHiddenCursor();
       term.Type("\x03");
       GetKeyChar();
     },
     255,
     {0, 24, false}},
    {"RunTimeErrorReport",
     [](FakeTerminal&) {
       SetCursorType(0x20, 0x00);
       MoveCursor(1, 20);
       RunTimeError(5, 0x00120034);
     },
     5,
     {0, 20, false}},
    // As ShutDownViewer leaves it: the cursor shown, the screen cleared.
    {"CursorShownOnAClearedScreen",
     [](FakeTerminal&) {
       SetCursorType(0x06, 0x07);
       ConsoleWrite("x");
       ClearScreen();
       Terminate(0);
     },
     0,
     {0, 0, false}},
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EndTest : public ConsoleTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, LeavesTheTerminalCursorWhereTheScreenHasIt) {
  const EndCase& c = GetParam();
  ClearScreen();
  EXPECT_EQ(ExitStatusOf([&] { c.end(term_); }), c.status);
  EXPECT_TRUE(EndsWith(term_.Output(), HandBackFor(c.place)))
      << "output ends "
      << testing::PrintToString(term_.Output().substr(term_.Output().size() -
                                                      std::min<size_t>(80, term_.Output().size())));
  EXPECT_TRUE(term_.modes_restored());
}

INSTANTIATE_TEST_SUITE_P(Console, EndTest, ::testing::ValuesIn(kEndCases), [](const auto& row) {
  return std::string(row.param.name);
});

// A signal that asks the program to end is acted on where a break is, at the
// end of the next key read or write: the terminal is handed back as after any
// end, from where the last frame left it, and the process ends as the signal
// ends it.
struct SignalEndCase {
  const char* name;
  int sig;
  void (*run)(FakeTerminal&);  // draws, raises the signal, then reads a key or writes
  console::HandBackPlace place;
};

void PrintTo(const SignalEndCase& c, std::ostream* os) {
  *os << c.name;
}

const SignalEndCase kSignalEndCases[] = {
    {"InAKeyRead",
     SIGTERM,
     [](FakeTerminal& term) {
       StatusRowWithHiddenCursor();
       term.RaiseEndingSignal(SIGTERM);
       GetKeyChar();
     },
     {79, 24, true}},
    // A hidden cursor moves without a byte being sent; the hand-back follows.
    {"AfterTheHiddenCursorMoved",
     SIGHUP,
     [](FakeTerminal& term) {
       StatusRowWithHiddenCursor();
       MoveCursor(10, 5);
       ConsoleWrite("");
       term.RaiseEndingSignal(SIGHUP);
       GetKeyChar();
     },
     {9, 4, true}},
    {"InAWrite",
     SIGUSR1,
     [](FakeTerminal& term) {
       term.RaiseEndingSignal(SIGUSR1);
       ConsoleWrite("shown\r\n");
     },
     {0, 1, false}},
};

class SignalEndTest : public ConsoleTest, public ::testing::WithParamInterface<SignalEndCase> {};

TEST_P(SignalEndTest, HandsBackThenEndsAsTheSignal) {
  const SignalEndCase& c = GetParam();
  ClearScreen();
  EXPECT_EQ(ExitStatusOf([&] { c.run(term_); }), 128 + c.sig);
  EXPECT_EQ(term_.ended_as_signal(), c.sig);
  EXPECT_TRUE(term_.modes_restored());
  const std::string out = term_.Output();
  EXPECT_TRUE(EndsWith(out, HandBackFor(c.place)))
      << testing::PrintToString(out.substr(out.size() - std::min<size_t>(80, out.size())));
}

INSTANTIATE_TEST_SUITE_P(Console,
                         SignalEndTest,
                         ::testing::ValuesIn(kSignalEndCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConsoleTest, AWriteIsShownOnceBeforeASignalEndsTheProgram) {
  ClearScreen();
  term_.RaiseEndingSignal(SIGTERM);
  EXPECT_EQ(ExitStatusOf([] { ConsoleWrite("shown"); }), 128 + SIGTERM);
  EXPECT_EQ(Trimmed(Shown(1)), "shown");
  const std::string out = term_.Output();
  EXPECT_EQ(out.find("shown"), out.rfind("shown")) << "written once";
}

TEST_F(ConsoleTest, AStopHandsTheTerminalBackAndContinuingDrawsItAgain) {
  ClearScreen();
  StatusRowWithHiddenCursor();
  term_.TakeOutput();
  term_.Raise(console::kEventStop);
  ConsoleWrite("");
  ASSERT_EQ(term_.suspensions().size(), 1u);
  EXPECT_EQ(term_.suspensions()[0], HandBackFor({79, 24, true}));
  const std::string redraw = term_.TakeOutput();
  EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos) << "drawn again in full";
  EXPECT_NE(redraw.find(std::string(72, 't')), std::string::npos);
  EXPECT_EQ(ExitStatusOf([] { Terminate(0); }), 0) << "the program goes on";
}

struct SmallSize {
  const char* name;
  int columns;
  int rows;
};

// Too few columns, too few rows, or both; each by one and by more.
const SmallSize kSmallSizes[] = {
    {"BothTooSmall", 60, 20}, {"RowsTooFew", 100, 20},     {"ColumnsTooFew", 60, 30},
    {"OneRowTooFew", 80, 24}, {"OneColumnTooFew", 79, 25},
};

void PrintTo(const SmallSize& c, std::ostream* os) {
  *os << c.name;
}

class SmallTerminalTest : public ConsoleTest, public ::testing::WithParamInterface<SmallSize> {};

TEST_P(SmallTerminalTest, GetsANoticeAndTheScreenComesBackWhenItGrows) {
  const SmallSize& size = GetParam();
  ConsoleWrite("content");
  term_.TakeOutput();
  term_.Resize(size.columns, size.rows);
  ConsoleWrite("!");
  const std::string notice = term_.TakeOutput();
  EXPECT_NE(notice.find("80x25"), std::string::npos) << notice;
  const std::string shown = std::to_string(size.columns) + "x" + std::to_string(size.rows);
  EXPECT_NE(notice.find("this one is " + shown + "."), std::string::npos) << notice;
  EXPECT_EQ(notice.find("content"), std::string::npos);
  term_.Resize(100, 30);
  term_.Type("k");
  EXPECT_EQ(GetKeyChar(), 'k');  // keys still work
  ConsoleWrite("?");
  const std::string redraw = term_.TakeOutput();
  EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redraw.find("content!?"), std::string::npos) << "drawn again in full";
}

INSTANTIATE_TEST_SUITE_P(Console,
                         SmallTerminalTest,
                         ::testing::ValuesIn(kSmallSizes),
                         [](const auto& row) { return std::string(row.param.name); });

// The notice names the size the terminal has now, however often it changed.
struct ResizeCase {
  const char* name;
  std::vector<console::TerminalSize> sizes;  // one after the other
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << c.name;
}

const ResizeCase kResizeCases[] = {
    {"ShrinkGrowShrink", {{60, 20}, {80, 25}, {50, 15}}},
    {"ShrinkFurther", {{60, 20}, {50, 15}}},
    {"ShrinkTheOtherWay", {{80, 24}, {79, 25}}},
    {"ShrinkTwiceWithGrowthBetween", {{60, 20}, {100, 30}, {60, 20}, {100, 30}, {79, 24}}},
};

class NoticeSizeTest : public ConsoleTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(NoticeSizeTest, NamesTheSizeNow) {
  ConsoleWrite("content");
  for (const console::TerminalSize& size : GetParam().sizes) {
    term_.Resize(size.columns, size.rows);
    ConsoleWrite("!");
  }
  const console::TerminalSize last = GetParam().sizes.back();
  const std::string out = term_.Output();
  const size_t notice = out.rfind("this one is ");
  ASSERT_NE(notice, std::string::npos) << out;
  EXPECT_EQ(out.substr(notice), "this one is " + std::to_string(last.columns) + "x" +
                                    std::to_string(last.rows) + "." + kClose)
      << "the last notice, and nothing after it";
}

INSTANTIATE_TEST_SUITE_P(Console,
                         NoticeSizeTest,
                         ::testing::ValuesIn(kResizeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The text after the size notice: what the end sent.
std::string AfterNotice(const std::string& output) {
  const size_t notice = output.rfind("this one is");
  EXPECT_NE(notice, std::string::npos) << output;
  const size_t end = output.find("." + kClose, notice);
  return notice == std::string::npos ? "" : output.substr(end + 1 + kClose.size());
}

struct NoticeEndCase {
  const char* name;
  void (*end)(FakeTerminal&);
  int status;
  std::string shown;  // sent after the notice, before the hand-back
  console::HandBackPlace place;
};

const NoticeEndCase kNoticeEndCases[] = {
    // As ShutDownViewer does it: the terminal cleared in its own colours,
    // the cursor home.
    {"Esc",
     [](FakeTerminal&) {
       CurrentAttribute = 0x07;
       SetCursorType(0x06, 0x07);
       ClearScreen();
       Terminate(0);
     },
     0,
     "\x1b[?2026h\x1b[0m\x1b[H\x1b[2J\x1b[?2026l",
     {0, 0, false}},
    // ^C and its line end below the notice.
    {"CtrlC",
     [](FakeTerminal& term) {
       term.Type("\x03");
       GetKeyChar();
     },
     255,
     "^C\r\n",
     {-1, -1, false}},
    // The report after the notice, so that it can be read.
    {"RunTimeError",
     [](FakeTerminal&) { RunTimeError(5, 0x00120034); },
     5,
     "Runtime error 005 at 0012:0034.\r\n",
     {-1, -1, false}},
    // Any other end: the shell starts on a row of its own.
    {"Terminate", [](FakeTerminal&) { Terminate(0); }, 0, "", {-1, -1, true}},
};

void PrintTo(const NoticeEndCase& c, std::ostream* os) {
  *os << c.name;
}

class NoticeEndTest : public ConsoleTest, public ::testing::WithParamInterface<NoticeEndCase> {};

TEST_P(NoticeEndTest, EndsOnTheSizeNotice) {
  const NoticeEndCase& c = GetParam();
  SetBackColour(1);
  ClearScreen();
  ConsoleWrite("page");
  term_.Resize(60, 20);
  ConsoleWrite("!");
  EXPECT_EQ(ExitStatusOf([&] { c.end(term_); }), c.status);
  EXPECT_EQ(AfterNotice(term_.Output()), c.shown + HandBackFor(c.place));
}

INSTANTIATE_TEST_SUITE_P(Console,
                         NoticeEndTest,
                         ::testing::ValuesIn(kNoticeEndCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The console started in a terminal already too small (true), or one that
// shrinks later (false).
class SizeNoticeCursorTest : public ConsoleTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      term_.Resize(60, 20);
    }
    ConsoleTest::SetUp();
  }
};

TEST_P(SizeNoticeCursorTest, TheSizeNoticeHidesTheCursor) {
  ConsoleWrite("cursor shown");
  term_.Resize(60, 20);
  ConsoleWrite("!");
  const std::string out = term_.Output();
  const size_t notice = out.rfind("this one is");
  ASSERT_NE(notice, std::string::npos);
  const size_t last = out.rfind("\x1b[?25", notice);  // the last DECTCEM before the text
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_EQ(out.substr(last, 6), "\x1b[?25l") << out;
}

INSTANTIATE_TEST_SUITE_P(Console, SizeNoticeCursorTest, ::testing::Bool(), [](const auto& row) {
  return std::string(row.param ? "StartedSmall" : "Shrunk");
});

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
  EXPECT_EQ(out.find(" q"), std::string::npos) << "a cursor shape was set (DECSCUSR)";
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
