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

// Opens kvmanual.doc in a directory made by each case's `make`.
void ExpectOpens(const std::vector<OpenCase>& cases) {
  for (const OpenCase& c : cases) {
    kvtest::ScratchDir dir;
    c.make(dir);
    TextFile f{};
    OpenTextForReading(f, "kvmanual.doc");
    EXPECT_EQ(TakeIoError(), c.code) << c.what;
    if (c.first_line == nullptr) {
      EXPECT_EQ(f.OpenMode, FileMode::Closed) << c.what;
    } else if (f.OpenMode != FileMode::Reading) {
      ADD_FAILURE() << c.what << ": not opened";
    } else {
      char buf[80];
      EXPECT_EQ(std::string(buf, static_cast<size_t>(ReadTextChars(f, buf, 79))), c.first_line)
          << c.what;
      EXPECT_EQ(fcntl(f.FileHandle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.what;
      CloseText(f);
    }
    EXPECT_STREQ(f.Name, "kvmanual.doc") << c.what;
  }
}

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
  ExpectOpens(cases);
}

// When kvmanual.doc does not exist: of the names equal to it ignoring case, the
// first in byte order that opens as a file; never a name that only begins or
// ends like it. (Upper case sorts before lower case.)
TEST_F(TextFileTest, CaseVariantRules) {
  const std::vector<OpenCase> cases = {
      {"a directory sorting first",
       [](const auto& d) {
         d.Write("Kvmanual.doc", "file\r\n");
         mkdir("KVMANUAL.DOC", 0755);
       },
       0, "file"},
      {"a FIFO sorting first",
       [](const auto& d) {
         mkfifo("KVMANUAL.DOC", 0644);
         d.Write("Kvmanual.doc", "file\r\n");
       },
       0, "file"},
      {"a dangling link and a link to a device sorting first",
       [](const auto& d) {
         (void)!symlink("nowhere", "KVMANUAL.DOC");
         (void)!symlink("/dev/zero", "KVManual.doc");
         d.Write("Kvmanual.doc", "file\r\n");
       },
       0, "file"},
      {"several: the first regular file in byte order",
       [](const auto& d) {
         d.Write("kvmanual.DOC", "fifth\r\n");
         d.Write("Kvmanual.doc", "fourth\r\n");
         d.Write("KvManual.Doc", "third\r\n");
         mkfifo("KVManual.doc", 0644);
         mkdir("KVMANUAL.DOC", 0755);
       },
       0, "third"},
      {"a link to a regular file counts as a file",
       [](const auto& d) {
         d.Write("real.txt", "linked\r\n");
         (void)!symlink("real.txt", "Kvmanual.doc");
         mkdir("KVMANUAL.DOC", 0755);
         d.Write("kvmanual.DOC", "later\r\n");
       },
       0, "linked"},
      // More than one look through the directory keeps: all the 32 cases of
      // "kvman", the last in byte order the only file.
      {"31 directories sorting before the file",
       [](const auto& d) {
         for (int bits = 0; bits < 32; ++bits) {
           std::string name = "kvmanUAL.DOC";
           for (int i = 0; i < 5; ++i) {
             if ((bits & (1 << i)) != 0) {
               name[static_cast<size_t>(i)] = static_cast<char>(name[static_cast<size_t>(i)] - 32);
             }
           }
           if (bits == 0) {
             d.Write(name, "last\r\n");
           } else {
             mkdir(name.c_str(), 0755);
           }
         }
       },
       0, "last"},
      {"none a file: the first one's code",
       [](const auto&) {
         mkfifo("KVManual.doc", 0644);
         mkdir("KVMANUAL.DOC", 0755);
       },
       21, nullptr},
      // Only whole names match.
      {"a longer name", [](const auto& d) { d.Write("KVMANUAL.DOC.BAK", "bak\r\n"); }, 2, nullptr},
      {"a shorter name", [](const auto& d) { d.Write("KVMANUAL.DO", "do\r\n"); }, 2, nullptr},
      {"a trailing space", [](const auto& d) { d.Write("kvmanual.doc ", "space\r\n"); }, 2,
       nullptr},
      {"a leading letter", [](const auto& d) { d.Write("xkvmanual.doc", "x\r\n"); }, 2, nullptr},
      // 0Eh is '.' with the bit that tells the cases apart among letters.
      {"a non-letter one case bit away",
       [](const auto& d) {
         d.Write(
             "KVMANUAL\x0E"
             "DOC",
             "0e\r\n");
       },
       2, nullptr},
      {"near names sorting before a variant",
       [](const auto& d) {
         d.Write("kvmanual.DOC", "variant\r\n");
         d.Write("KVMANUAL.DO", "do\r\n");
         d.Write("KVMANUAL.DOC ", "space\r\n");
         d.Write("KVMANUAL.DOC.BAK", "bak\r\n");
         d.Write(
             "KVMANUAL\x0E"
             "DOC",
             "0e\r\n");
         d.Write("Xkvmanual.doc", "x\r\n");
       },
       0, "variant"},
  };
  ExpectOpens(cases);
}

// Interrupts every call of one kind twice before letting it through, as a
// signal arriving during a slow call (a network or FUSE file system) does.
struct Interruptions {
  textfile::os::SystemCall call;
  int in_a_row;  // of the call being made now
  int total;
};
Interruptions g_interrupting{};

int InterruptTwice(textfile::os::SystemCall call, int64_t /*position*/, int64_t /*count*/) {
  if (call != g_interrupting.call) {
    return 0;
  }
  if (g_interrupting.in_a_row == 2) {
    g_interrupting.in_a_row = 0;
    return 0;
  }
  ++g_interrupting.in_a_row;
  ++g_interrupting.total;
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
    g_interrupting = {c.call, 0, 0};
    const kvtest::SystemFaults faults(InterruptTwice);
    TextFile f{};
    OpenTextForReading(f, "kvmanual.doc");
    EXPECT_EQ(TakeIoError(), 0);
    EXPECT_EQ(TextFileSize(f), 7);
    char buf[80];
    EXPECT_EQ(std::string(buf, static_cast<size_t>(ReadTextChars(f, buf, 79))), "found");
    CloseText(f);
    TakeIoError();  // a failed row leaves 104 from the read
    EXPECT_GT(g_interrupting.total, 0) << "the call was never made";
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
