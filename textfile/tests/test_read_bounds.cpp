// How much of a file the reads take: a skipped line's rest is read only when a
// read needs what follows it, a skip in steps passes a long line a part at a
// time, a read limit ends the text, and a span read ahead serves the seeks and
// reads inside it with one read.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_file_fixture.h"
#include "os_file.h"
#include "test_support.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"

namespace {

using textfile::os::KernelReadCounts;

class ReadBoundsTest : public OpenFileTest {
 protected:
  // Opens a file with `bytes`, the count of kernel reads then starting at zero.
  void Open(std::string_view bytes) {
    OpenFileTest::Open(bytes);
    textfile::os::ResetKernelReadCounts();
  }

  std::string Read(int max) {
    char buf[255];
    return std::string(buf, static_cast<size_t>(ReadTextChars(file_, buf, max)));
  }
};

constexpr size_t kMiB = size_t{1} << 20;

TEST_F(ReadBoundsTest, SkipThenSeekReadsNothingOfTheSkippedLine) {
  const std::string long_line(8 * kMiB, 'x');
  std::string after;
  for (int i = 0; i < 100; ++i) {
    after += "more\r\n";  // so that no read runs into the end of the file
  }
  Open("head\r\n" + long_line + "\r\nnext\r\n" + after);
  const int32_t next = 6 + static_cast<int32_t>(long_line.size()) + 2;
  TextFileSeek(file_, 6);
  EXPECT_EQ(Read(79), long_line.substr(0, 79));
  SkipTextLine(file_);
  CheckIo();
  TextFileSeek(file_, next);
  EXPECT_EQ(Read(79), "next");
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_LT(KernelReadCounts().Bytes, 4096) << "the 8 MiB line's rest was read";
  EXPECT_EQ(KernelReadCounts().Calls, 2);
}

// After a skip, each kind of read finds the file past the line's end: the CR
// and one LF directly after it, also where they lie in different blocks.
TEST_F(ReadBoundsTest, SkipThenAnyReadLandsAfterTheLineEnd) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t after;     // the position past the first line's end
    const char* next;  // what the second line reads
  };
  const std::string x127(127, 'x');
  const Case cases[] = {
      {"CR LF in one block", "ab\r\nnext", 4, "next"},
      {"CR byte 127, LF byte 128", x127 + "\r\nnext", 129, "next"},
      {"CR byte 127, no LF", x127 + "\rnext", 128, "next"},
      {"CR byte 127, two LFs", x127 + "\r\n\nnext", 129, "\nnext"},
      {"a line over three blocks", std::string(300, 'y') + "\r\nnext", 302, "next"},
      {"1Ah in the line", "ab\x1A\r\nnext", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = c.bytes.substr(0, c.bytes.find_first_of("\r\x1A"));
    // Position, then read.
    Open(c.bytes);
    EXPECT_EQ(Read(5), first.substr(0, 5));
    SkipTextLine(file_);
    EXPECT_EQ(TextFilePos(file_), c.after);
    EXPECT_EQ(Read(79), c.next);
    // End-of-file test, then read.
    Open(c.bytes);
    SkipTextLine(file_);
    EXPECT_EQ(AtEndOfText(file_), std::string(c.next).empty());
    EXPECT_EQ(Read(79), c.next);
    // A second skip passes the second line too.
    Open(c.bytes + "\r\nthird");
    SkipTextLine(file_);
    SkipTextLine(file_);
    EXPECT_EQ(Read(79), std::string(c.next).empty() ? "" : "third");
    EXPECT_EQ(PendingIoError, 0);
    CloseText(file_);
  }
}

TEST_F(ReadBoundsTest, SkipWhileAnErrorIsPendingDoesNothingLater) {
  Open("one\r\ntwo\r\n");
  PendingIoError = 5;
  SkipTextLine(file_);
  EXPECT_EQ(TakeIoError(), 5);
  EXPECT_EQ(Read(79), "one") << "the skip asked for while the error was pending is not done later";
}

TEST_F(ReadBoundsTest, SkipInStepsPassesALongLineAPartAtATime) {
  Open(std::string(1000, 'a') + "\r\nb\r\n");
  int32_t room = 100;
  int steps = 0;
  std::vector<int32_t> stops;
  while (!SkipTextLineWithin(file_, room)) {
    EXPECT_LE(room, 0);
    stops.push_back(TextFilePos(file_));
    room += 100;
    ++steps;
  }
  // It stops only where a block is used up, once the room is spent.
  EXPECT_EQ(stops, (std::vector<int32_t>{128, 256, 384, 512, 640, 768, 896}));
  EXPECT_EQ(TextFilePos(file_), 1002) << "the line's CR LF passed";
  EXPECT_EQ(room, 100 * (steps + 1) - 1002) << "every character passed is taken from the room";
  EXPECT_EQ(Read(79), "b");
}

TEST_F(ReadBoundsTest, SkipInStepsNeverSplitsALineEnd) {
  // The CR is the last byte of the first block, the LF the first of the next.
  Open(std::string(127, 'a') + "\r\nb");
  int32_t room = 1;
  EXPECT_TRUE(SkipTextLineWithin(file_, room));
  EXPECT_EQ(TextFilePos(file_), 129);
  EXPECT_EQ(room, 1 - 129);
  EXPECT_EQ(Read(79), "b");
}

TEST_F(ReadBoundsTest, ReadLimitEndsTheTextAndNothingPastItIsRead) {
  struct Case {
    const char* what;
    std::string bytes;
    int64_t limit;
    std::vector<std::string> lines;
    int32_t end;  // where the reads stop
  };
  const std::string y200(200, 'y');
  const Case cases[] = {
      {"inside the second line", "AB\r\nCDEF\r\n", 6, {"AB", "CD"}, 6},
      {"at a line start", "AB\r\nCD\r\n", 4, {"AB"}, 4},
      {"between CR and LF", "AB\r\nCD\r\n", 3, {"AB"}, 3},
      {"inside a line over blocks", y200 + "\r\nz", 150, {y200.substr(0, 150)}, 150},
      {"on a block edge", y200 + "\r\nz", 128, {y200.substr(0, 128)}, 128},
      {"past the end", "AB\r\nCD", 1000, {"AB", "CD"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.bytes);
    file_.ReadLimit = c.limit;
    EXPECT_EQ(ReadLines(), c.lines);
    EXPECT_EQ(TextFilePos(file_), c.end);
    EXPECT_LE(KernelReadCounts().Furthest, c.limit) << "asked the system for bytes past the limit";
    EXPECT_EQ(PendingIoError, 0);
    CloseText(file_);
  }
}

// A file of `size` bytes, byte i being 'a' + i % 26.
std::string Letters(int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) {
    bytes += static_cast<char>('a' + i % 26);
  }
  return bytes;
}

std::string LettersAt(int32_t position, int count) {
  return Letters(position + count).substr(static_cast<size_t>(position));
}

TEST_F(ReadBoundsTest, SeeksAndReadsInsideASpanReadAheadCostOneRead) {
  Open(Letters(20000));
  TextFileReadAhead(file_, 1000, 1000 + TextReadAheadMax);
  for (const int32_t p : {1000, 5000, 3000, 1000 + TextReadAheadMax - 128}) {
    TextFileSeek(file_, p);
    EXPECT_EQ(Read(100), LettersAt(p, 100)) << p;
  }
  EXPECT_EQ(KernelReadCounts().Calls, 1);
  // A seek outside the span goes to the file again.
  TextFileSeek(file_, 19000);
  EXPECT_EQ(Read(100), LettersAt(19000, 100));
  EXPECT_EQ(KernelReadCounts().Calls, 2);
  EXPECT_EQ(PendingIoError, 0);
}

TEST_F(ReadBoundsTest, SpanThatRunsPastTheEndOfTheFileLetsTheFileSayWhereItEnds) {
  Open(Letters(300));
  TextFileReadAhead(file_, 200, 200 + 128);
  TextFileSeek(file_, 250);
  EXPECT_EQ(Read(255), LettersAt(250, 50));
  EXPECT_TRUE(AtEndOfText(file_));
  EXPECT_EQ(PendingIoError, 0);
}

// A span read that stops short is not taken for the end of the file: a read
// failure just past it is still reported. In /proc/self/mem a read across the
// end of a mapping gives the bytes before it, and a read after it EIO.
TEST_F(ReadBoundsTest, FailureJustPastAShortSpanIsReported) {
  const long page = sysconf(_SC_PAGESIZE);
  void* const want = reinterpret_cast<void*>(0x30000000);  // below 2 GiB: a 32-bit position
  void* at = mmap(want, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != want) {
    GTEST_SKIP() << "cannot map memory at " << want;
  }
  std::memset(at, 'x', static_cast<size_t>(page));
  munmap(static_cast<char*>(at) + page, static_cast<size_t>(page));
  OpenTextForReading(file_, "/proc/self/mem");
  ASSERT_EQ(TakeIoError(), 0);
  const auto end = static_cast<int32_t>(reinterpret_cast<intptr_t>(at) + page);
  TextFileReadAhead(file_, end - 50, end + 78);
  TextFileSeek(file_, end - 50);
  Read(79);  // a refill that fails part-way delivers nothing
  EXPECT_EQ(PendingIoError, EIO) << "the read past the mapping's end failed";
  TakeIoError();
  CloseText(file_);
  munmap(at, static_cast<size_t>(page));
}

TEST_F(ReadBoundsTest, EachReadAheadSeesTheFileAsItIsNow) {
  Open(Letters(4000));
  const auto change = [&](const char* text) {
    const int fd = open((dir_.path() + "/f.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text, 4, 1000), 4);
    close(fd);
  };
  TextFileReadAhead(file_, 0, 2000);
  TextFileSeek(file_, 1000);
  EXPECT_EQ(Read(4), LettersAt(1000, 4));
  change("ONE!");
  TextFileReadAhead(file_, 0, 2000);
  TextFileSeek(file_, 1000);
  EXPECT_EQ(Read(4), "ONE!");
  // A span too long to read ahead reads nothing ahead, and drops the last one.
  change("TWO!");
  TextFileReadAhead(file_, 0, TextReadAheadMax + 1);
  TextFileSeek(file_, 1000);
  EXPECT_EQ(Read(4), "TWO!");
}

}  // namespace
