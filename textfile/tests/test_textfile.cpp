// Reading lines through the 128-byte buffer, the pending error, the run-time
// error report, Terminate, opening rules and decimal formatting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_file_fixture.h"
#include "os_file.h"
#include "system_faults.h"
#include "test_support.h"
#include "textfile/bounded_string.h"
#include "textfile/format.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"

namespace {

using kvtest::Hex;

using TextFileTest = OpenFileTest;

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

const LineCase kLineCases[] = {
    {"Empty", "", {}},
    {"CrLfEnds", "A\r\nB\r\n", {"A", "B"}},
    {"NoEndOnTheLastLine", "A\r\nB", {"A", "B"}},
    {"CrAloneEnds", "A\rB\r", {"A", "B"}},
    {"LfAloneIsACharacter", "A\nB\n", {"A\nB\n"}},
    {"EmptyLineBetween", "A\r\r\nB", {"A", "", "B"}},
    {"OnlyLineEnds", "\r\n\r\n", {"", ""}},
    {"MarkFirst", "\x1A", {}},
    {"MarkAfterALine",
     "A\r\n\x1A"
     "B\r\n",
     {"A"}},
    {"MarkInsideALine",
     "A\x1A"
     "B\r\n",
     {"A"}},
    // Only the first LF after a CR belongs to the line end.
    {"SecondLfIsACharacter", "A\r\n\n", {"A", "\n"}},
    {"CrByte127LfByte128", std::string(127, 'x') + "\r\nnext", {std::string(127, 'x'), "next"}},
    {"LineOfABlock", std::string(128, 'y') + "\r\nz", {std::string(128, 'y'), "z"}},
    {"CrByte127ThenCrLf", std::string(127, 'w') + "\r\r\n", {std::string(127, 'w'), ""}},
    // Where a line is scanned 16 bytes at a time: a 1Ah in the second 16, and
    // one in the last bytes of a block, which an overlapping load looks at.
    {"MarkAtByte20OfA40ByteLine",
     std::string(20, 'a') + "\x1A" + std::string(19, 'b') + "\r\nnext\r\n",
     {std::string(20, 'a')}},
    {"MarkNearTheEndOfTheBlock",
     "A\r\n" + std::string(117, 'x') + "\x1A" + std::string(20, 'y') + "\r\nnext\r\n",
     {"A", std::string(117, 'x')}},
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineRulesTest : public TextFileTest, public ::testing::WithParamInterface<LineCase> {};

// Whole lines, and lines read in part with the rest skipped: the skip scans
// the rest of each line for its end.
TEST_P(LineRulesTest, ReadWholeAndInPart) {
  const LineCase& c = GetParam();
  Open(c.bytes);
  EXPECT_EQ(ReadLines(255), c.lines) << "file bytes: " << Hex(c.bytes);
  EXPECT_EQ(PendingIoError, 0);
  std::vector<std::string> starts;
  for (const std::string& line : c.lines) {
    starts.push_back(line.substr(0, 5));
  }
  Open(c.bytes);
  EXPECT_EQ(ReadLines(5), starts) << "file bytes: " << Hex(c.bytes);
  EXPECT_EQ(PendingIoError, 0);
}

INSTANTIATE_TEST_SUITE_P(TextFile,
                         LineRulesTest,
                         ::testing::ValuesIn(kLineCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TextFileTest, LongLineGivesItsFirstCharactersAndTheRestStays) {
  std::string line;
  for (int i = 0; i < 200; ++i) {
    line += static_cast<char>('0' + i % 10);
  }
  Open(line + "\r\nsecond\r\n");
  char buf[100];
  ASSERT_EQ(ReadTextChars(file_, buf, 79), 79);
  EXPECT_EQ(std::string(buf, 79), line.substr(0, 79));
  ASSERT_EQ(ReadTextChars(file_, buf, 5), 5);  // the rest of the line is still there
  EXPECT_EQ(std::string(buf, 5), line.substr(79, 5));
  SkipTextLine(file_);
  ASSERT_EQ(ReadTextChars(file_, buf, 79), 6);
  EXPECT_EQ(std::string(buf, 6), "second");
}

TEST_F(TextFileTest, BoundedStringKeepsItsMaximum) {
  Open("abcdefghij\r\n");
  BoundedString<5> s{};
  ReadTextString(file_, s, 79);  // the string's own maximum wins
  EXPECT_EQ(s.View(), "abcde");
  s.Assign("0123456789");
  EXPECT_EQ(s.View(), "01234");
}

TEST_F(TextFileTest, PendingErrorTurnsReadsAndWritesIntoNoOpsUntilTaken) {
  Open("line one\r\nline two\r\n");
  std::string out;
  OpenTextDevice(StandardOutput, FileMode::Writing, [](TextFile& f) {
    f.BufferIndex = 0;
    return 0;
  });
  PendingIoError = 5;
  const TextFile before = file_;
  char buf[80];
  EXPECT_TRUE(AtEndOfText(file_));
  EXPECT_EQ(ReadTextChars(file_, buf, 79), 0);
  SkipTextLine(file_);
  WriteText(StandardOutput, "ignored");
  EXPECT_EQ(StandardOutput.BufferIndex, 0);
  EXPECT_EQ(file_.BufferIndex, before.BufferIndex);
  EXPECT_EQ(file_.BufferCount, before.BufferCount);
  EXPECT_EQ(PendingIoError, 5);
  EXPECT_EQ(TakeIoError(), 5);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(ReadTextChars(file_, buf, 79), 8);
}

TEST_F(TextFileTest, ReadingAFileNotOpenForReadingLeaves104) {
  char buf[8];
  EXPECT_TRUE(AtEndOfText(file_));
  EXPECT_EQ(TakeIoError(), 104);
  EXPECT_EQ(ReadTextChars(file_, buf, 8), 0);
  EXPECT_EQ(TakeIoError(), 104);
  SkipTextLine(file_);
  EXPECT_EQ(TakeIoError(), 104);
}

TEST_F(TextFileTest, WritingAFileNotOpenForWritingLeaves105) {
  Open("abc");
  for (TextFile* f : {&file_, &StandardOutput}) {  // open for reading; never opened
    WriteText(*f, "x");
    EXPECT_EQ(TakeIoError(), 105);
    WriteTextLine(*f, "x");
    EXPECT_EQ(TakeIoError(), 105);
  }
  EXPECT_EQ(file_.BufferIndex, 0) << "nothing put in the reading buffer";
}

TEST_F(TextFileTest, WriteStatementsHandTheBufferOverAndWriteLineAddsCrLf) {
  kvtest::BindCapturedOutput();
  WriteText(StandardOutput, "abc");
  EXPECT_EQ(kvtest::CapturedOutput(), "abc");  // handed over at the statement's end
  WriteTextLine(StandardOutput, std::string(300, 'z'));
  EXPECT_EQ(kvtest::CapturedOutput(), "abc" + std::string(300, 'z') + "\r\n");
  WriteTextLine(StandardOutput);
  EXPECT_EQ(kvtest::CapturedOutput().substr(303), "\r\n\r\n");
}

void FailedCheckHere() {
  CheckIo();
}
void FailedCheckThere() {
  CheckIo();
}

TEST_F(TextFileTest, CheckIoReportsThePendingErrorAndEndsWithItsCode) {
  kvtest::BindCapturedOutput();
  PendingIoError = 2;
  EXPECT_EQ(kvtest::ExitStatusOf(FailedCheckHere), 2);
  // A copy: the next BindCapturedOutput clears what CapturedOutput refers to.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const std::string report = kvtest::CapturedOutput();
  EXPECT_TRUE(
      std::regex_match(report, std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << report;

  // The same check gives the same place; another check another place.
  kvtest::BindCapturedOutput();
  PendingIoError = 104;
  EXPECT_EQ(kvtest::ExitStatusOf(FailedCheckHere), 104);
  EXPECT_EQ(kvtest::CapturedOutput().substr(18), report.substr(18));
  EXPECT_EQ(kvtest::CapturedOutput().substr(0, 17), "Runtime error 104");
  kvtest::BindCapturedOutput();
  PendingIoError = 2;
  kvtest::ExitStatusOf(FailedCheckThere);
  EXPECT_NE(kvtest::CapturedOutput(), report);
}

TEST_F(TextFileTest, CheckIoWithNothingPendingDoesNothing) {
  kvtest::BindCapturedOutput();
  EXPECT_EQ(kvtest::ExitStatusOf([] { CheckIo(); }), -1);
  EXPECT_EQ(kvtest::CapturedOutput(), "");
}

TEST_F(TextFileTest, TerminateFlushesHandsBackAndNeverEndsAnErrorWithZero) {
  kvtest::BindCapturedOutput();
  static std::string order;
  order.clear();
  const HandBackRoutine previous = SetHandBackRoutine([] { order += "handback;"; });
  StandardOutput.Buffer[0] = 'q';  // a character held but not yet handed over
  StandardOutput.BufferIndex = 1;
  EXPECT_EQ(kvtest::ExitStatusOf([] { Terminate(0); }), 0);
  EXPECT_EQ(kvtest::CapturedOutput(), "q");
  EXPECT_EQ(order, "handback;");
  EXPECT_EQ(StandardOutput.OpenMode, FileMode::Closed);
  EXPECT_EQ(kvtest::ExitStatusOf([] { Terminate(300); }), 255);
  EXPECT_EQ(kvtest::ExitStatusOf([] { Terminate(255); }), 255);
  SetHandBackRoutine(previous);
}

TEST_F(TextFileTest, RealReadErrorReachesCheckIoWithTheSystemsCode) {
  // /proc/self/mem is a regular file that opens, but reading it at offset 0
  // fails with EIO: nothing is mapped there.
  OpenTextForReading(file_, "/proc/self/mem");
  ASSERT_EQ(TakeIoError(), 0);
  EXPECT_TRUE(AtEndOfText(file_));
  EXPECT_EQ(PendingIoError, 5);
  kvtest::BindCapturedOutput();
  EXPECT_EQ(kvtest::ExitStatusOf([] { CheckIo(); }), 5);
  EXPECT_EQ(kvtest::CapturedOutput().substr(0, 17), "Runtime error 005");
}

struct OpenCase {
  const char* what;
  void (*make)(const kvtest::ScratchDir&);
  int code;                // expected pending code after the open
  const char* first_line;  // when it opens, the first line read
};

TEST_F(TextFileTest, OpenRules) {
  const std::vector<OpenCase> cases = {
      {"exact name", [](const auto& d) { d.Write("kvmanual.doc", "exact\r\n"); }, 0, "exact"},
      {"upper case only", [](const auto& d) { d.Write("KVMANUAL.DOC", "upper\r\n"); }, 0, "upper"},
      {"exact name wins over a case variant",
       [](const auto& d) {
         d.Write("KVMANUAL.DOC", "upper\r\n");
         d.Write("kvmanual.doc", "exact\r\n");
       },
       0, "exact"},
      {"first variant in byte order",
       [](const auto& d) {
         d.Write("KVManual.doc", "mixed\r\n");
         d.Write("KVMANUAL.DOC", "upper\r\n");
       },
       0, "upper"},
      {"missing", [](const auto&) {}, 2, nullptr},
      {"directory", [](const auto&) { mkdir("kvmanual.doc", 0755); }, 21, nullptr},
      // Only a name that does not exist is looked for in other cases.
      {"directory beside a case variant",
       [](const auto& d) {
         mkdir("kvmanual.doc", 0755);
         d.Write("KVMANUAL.DOC", "upper\r\n");
       },
       21, nullptr},
      {"fifo", [](const auto&) { mkfifo("kvmanual.doc", 0644); }, 13, nullptr},
      {"link to a device", [](const auto&) { (void)!symlink("/dev/zero", "kvmanual.doc"); }, 13,
       nullptr},
      {"dangling link", [](const auto&) { (void)!symlink("nowhere", "kvmanual.doc"); }, 2, nullptr},
      {"link to a regular file",
       [](const auto& d) {
         d.Write("real.txt", "linked\r\n");
         (void)!symlink("real.txt", "kvmanual.doc");
       },
       0, "linked"},
  };
  for (const OpenCase& c : cases) {
    kvtest::ScratchDir dir;
    c.make(dir);
    TextFile f{};
    OpenTextForReading(f, "kvmanual.doc");
    EXPECT_EQ(TakeIoError(), c.code) << c.what;
    if (c.first_line != nullptr) {
      EXPECT_EQ(f.OpenMode, FileMode::Reading) << c.what;
      char buf[80];
      EXPECT_EQ(std::string(buf, static_cast<size_t>(ReadTextChars(f, buf, 79))), c.first_line)
          << c.what;
      EXPECT_EQ(fcntl(f.FileHandle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.what;
      CloseText(f);
    } else {
      EXPECT_EQ(f.OpenMode, FileMode::Closed) << c.what;
    }
    EXPECT_STREQ(f.Name, "kvmanual.doc") << c.what;
  }
}

// Interrupts every call of one kind twice before letting it through, as a
// signal arriving during a slow call (a network or FUSE file system) does.
struct Interruptions {
  textfile::os::SystemCall call;
  int in_a_row;  // of the call being made now
  int total;
};
Interruptions Interrupting{};

int InterruptTwice(textfile::os::SystemCall call, int64_t /*position*/, int64_t /*count*/) {
  if (call != Interrupting.call) {
    return 0;
  }
  if (Interrupting.in_a_row == 2) {
    Interrupting.in_a_row = 0;
    return 0;
  }
  ++Interrupting.in_a_row;
  ++Interrupting.total;
  return EINTR;
}

// An interrupted call is made again, never taken for a missing or unopenable
// file; the size asked for the progress bar is not lost either.
TEST_F(TextFileTest, InterruptedCallsOfTheOpenAreMadeAgain) {
  using textfile::os::SystemCall;
  struct Case {
    const char* what;
    SystemCall call;
    const char* name;  // the manual's name in the directory
  };
  const Case cases[] = {
      {"stat", SystemCall::Stat, "kvmanual.doc"},
      {"open", SystemCall::Open, "kvmanual.doc"},
      {"fstat", SystemCall::Fstat, "kvmanual.doc"},
      {"stat of a case variant", SystemCall::Stat, "KVMANUAL.DOC"},
      {"opendir", SystemCall::OpenDir, "KVMANUAL.DOC"},
      {"readdir", SystemCall::ReadDir, "KVMANUAL.DOC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::ScratchDir dir;
    dir.Write("a.txt", "other\r\n");  // so that the one looked for is not the only entry
    dir.Write(c.name, "found\r\n");
    dir.Write("z.txt", "other\r\n");
    Interrupting = {c.call, 0, 0};
    const kvtest::SystemFaults faults(InterruptTwice);
    TextFile f{};
    OpenTextForReading(f, "kvmanual.doc");
    EXPECT_EQ(TakeIoError(), 0);
    EXPECT_EQ(TextFileSize(f), 7);
    char buf[80];
    EXPECT_EQ(std::string(buf, static_cast<size_t>(ReadTextChars(f, buf, 79))), "found");
    CloseText(f);
    TakeIoError();  // a failed row leaves 104 from the read
    EXPECT_GT(Interrupting.total, 0) << "the call was never made";
  }
}

TEST_F(TextFileTest, CloseLeavesTheFileClosedAndReadsThenFail) {
  Open("abc");
  CloseText(file_);
  EXPECT_EQ(file_.OpenMode, FileMode::Closed);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_TRUE(AtEndOfText(file_));
  EXPECT_EQ(TakeIoError(), 104);
}

struct FormatCase {
  int32_t value;
  int width;
  int max;
  const char* expected;
};

TEST(FormatInteger, WidthAndCutRules) {
  const FormatCase cases[] = {
      {23, 5, 5, "   23"},
      {0, 5, 5, "    0"},
      {76 + 23, 5, 5, "   99"},
      {-14, 5, 5, "  -14"},
      {99999, 5, 5, "99999"},
      {123456, 5, 5, "12345"},
      {-2147483647 - 1, 5, 5, "-2147"},
      {7, 0, 5, "7"},
      {7, 9, 5, "    7"},
      {-1, 3, 2, "-1"},
      {1048598, 5, 5, "10485"},
      {42, -3, 5, "42"},
  };
  for (const FormatCase& c : cases) {
    BoundedString<5> s{};
    FormatInteger(c.value, c.width, s, c.max);
    EXPECT_EQ(s.View(), c.expected) << c.value << " width " << c.width << " max " << c.max;
  }
}

}  // namespace
