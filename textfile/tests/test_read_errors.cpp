// Where a read error is reported. A text file reads 128 bytes at a time from
// the file pointer; the layer below reads more at once (the index pass up to
// 64 KiB, a page's lines in one span), but an error is reported where, and
// only if, one of those 128-byte reads meets it. A failing disk is played by
// the fault seam: every read that touches the bad bytes fails with EIO.
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "open_file_fixture.h"
#include "os_file.h"
#include "system_faults.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"

namespace {

using textfile::os::SystemCall;

struct BadBytes {
  int64_t from;
  int64_t to;
  int failed;  // reads failed so far
};
BadBytes g_bad{};

int FailReadsOfBadBytes(SystemCall call, int64_t position, int64_t count) {
  if (call == SystemCall::Pread && position < g_bad.to && g_bad.from < position + count) {
    ++g_bad.failed;
    return EIO;
  }
  return 0;
}

class ReadErrorTest : public OpenFileTest {
 protected:
  // Opens a file of `bytes` whose bytes [from, to) cannot be read.
  void OpenWithBadBytes(std::string_view bytes, int64_t from, int64_t to) {
    g_bad = {0, 0, 0};
    Open(bytes);
    g_bad = {from, to, 0};
    textfile::os::ResetKernelReadCounts();
  }

  // The index pass's reads: each line's start taken and the line passed, to
  // the end of the text or the first error. Returns the starts taken.
  std::vector<int32_t> IndexPass() {
    file_.ReadLimit = int64_t{1} << 31;
    std::vector<int32_t> starts;
    while (!AtEndOfText(file_)) {
      starts.push_back(TextFilePos(file_));
      int32_t room = 64 * 1024;
      while (!SkipTextLineWithin(file_, room)) {
        room = 64 * 1024;
      }
      if (PendingIoError != 0) {
        break;
      }
    }
    file_.ReadLimit = 0;
    return starts;
  }

  // A page's reads: the bytes of its lines read ahead in one span, then each
  // line sought, its first 79 characters read and the rest skipped, to the
  // first error. Returns the lines read.
  std::vector<std::string> PageReads(const std::vector<int32_t>& starts) {
    TextFileReadAhead(file_, starts.front(), starts.back() + TextBufferSize);
    std::vector<std::string> lines;
    for (const int32_t start : starts) {
      TextFileSeek(file_, start);
      char buf[79];
      const int n = ReadTextChars(file_, buf, 79);
      SkipTextLine(file_);
      if (PendingIoError != 0) {
        break;
      }
      lines.emplace_back(buf, static_cast<size_t>(n));
    }
    return lines;
  }

  kvtest::SystemFaults faults_{FailReadsOfBadBytes};
};

// `count` lines of 50 bytes (48 characters and CR LF), a 1Ah, then `tail`
// bytes after the mark.
std::string MarkedText(int count, int tail) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes += std::string(48, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  return bytes + "\x1A" + std::string(static_cast<size_t>(tail), 'z');
}

TEST_F(ReadErrorTest, IndexPassMeetsAnErrorOnlyWhereItsReadsDo) {
  struct Case {
    const char* what;
    int lines;  // before the mark; the mark at 50 * lines
    int64_t bad_from;
    int64_t bad_to;
    int code;
    int starts;  // line starts taken before the end or the error
  };
  // Mark at 20000: its 128-byte block is [19968, 20096). Mark at 100000: its
  // block is read ahead in steady 64 KiB reads.
  const Case cases[] = {
      {"past the mark, in the read-ahead of the mark's block", 400, 30000, 30100, 0, 400},
      {"from the end of the mark's block on", 400, 20096, 80000, 0, 400},
      {"past the mark, beyond the first 64 KiB", 2000, 110000, 110100, 0, 2000},
      {"in the mark's block, past the mark", 400, 20050, 20051, EIO, 400},
      // The read at 9984 meets it, in the line that starts at 9950.
      {"in the text", 400, 10000, 10001, EIO, 200},
      {"the first byte", 400, 0, 1, EIO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWithBadBytes(MarkedText(c.lines, 100000), c.bad_from, c.bad_to);
    const std::vector<int32_t> starts = IndexPass();
    EXPECT_EQ(TakeIoError(), c.code);
    EXPECT_EQ(starts.size(), static_cast<size_t>(c.starts));
    EXPECT_GT(g_bad.failed, 0) << "no read met the bad bytes: the case tests nothing";
    CloseText(file_);
  }
}

// A page and a line: one line of 150 characters, one of 3,000, then 23 of 60
// ("line 0......"), so that the 128 bytes read from a line's start take in the
// first 66 of the next line.
std::string PageText() {
  std::string bytes = std::string(150, 'h') + "\r\n" + std::string(3000, 'x') + "\r\n";
  for (int i = 0; i < 23; ++i) {
    std::string line = "line " + std::to_string(i);
    bytes += line + std::string(60 - line.size(), '.') + "\r\n";
  }
  return bytes;
}

// The starts of the 24 lines from line `top` on.
std::vector<int32_t> PageStarts(const std::string& bytes, int top) {
  std::vector<int32_t> starts{0};
  for (size_t at = bytes.find("\r\n"); at + 2 < bytes.size(); at = bytes.find("\r\n", at + 2)) {
    starts.push_back(static_cast<int32_t>(at + 2));
  }
  return {starts.begin() + top, starts.begin() + top + 24};
}

TEST_F(ReadErrorTest, PageMeetsAnErrorOnlyInTheBytesReadFromItsLineStarts) {
  const std::string text = PageText();
  const std::vector<int32_t> starts = PageStarts(text, 0);
  const int32_t long_line = starts[1];
  const int32_t line_11 = starts[11];
  struct Case {
    const char* what;
    int64_t bad_from;
    int64_t bad_to;
    int code;
    int lines;  // read before the error
  };
  // The span read ahead covers all of the page.
  const Case cases[] = {
      {"in a long line, past the 128 bytes from its start", long_line + 300, long_line + 400, 0,
       24},
      {"from 128 bytes past a line's start on", long_line + 128, long_line + 2900, 0, 24},
      {"in a long line's 128 bytes, past the 79 shown", long_line + 127, long_line + 128, EIO, 1},
      {"in a shown character", long_line + 10, long_line + 11, EIO, 1},
      {"in the next line, within the 128 bytes from this one's start", line_11 + 8, line_11 + 9,
       EIO, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWithBadBytes(text, c.bad_from, c.bad_to);
    const std::vector<std::string> lines = PageReads(starts);
    EXPECT_EQ(TakeIoError(), c.code);
    EXPECT_EQ(lines.size(), static_cast<size_t>(c.lines));
    if (c.code == 0 && lines.size() == 24) {
      EXPECT_EQ(lines[1], std::string(79, 'x'));
      EXPECT_EQ(lines[23], "line 21" + std::string(53, '.'));
    }
    CloseText(file_);
  }
}

// A span that could not be read is not asked for again while the page is
// read, nor when it is read again or a line higher: on a failing disk each
// failed read may take seconds.
TEST_F(ReadErrorTest, FailedSpanIsNotReadAgain) {
  const std::string text = PageText();
  const std::vector<int32_t> page = PageStarts(text, 1);
  const std::vector<int32_t> line_up = PageStarts(text, 0);
  OpenWithBadBytes(text, page[0] + 300, page[0] + 400);
  for (const std::vector<int32_t>* starts : {&page, &page, &line_up, &page}) {
    EXPECT_EQ(PageReads(*starts).size(), 24U);
    EXPECT_EQ(TakeIoError(), 0);
  }
  EXPECT_EQ(g_bad.failed, 1);
}

// Reads coming up to the stretch a failed read covered stop short of it, and
// past it the reads go ahead in large blocks again.
TEST_F(ReadErrorTest, ReadsGoAheadAroundAFailedStretch) {
  std::string text(5000, 'x');
  for (int i = 0; i < 10000; ++i) {
    text += "\r\nline";
  }
  OpenWithBadBytes(text, 1300, 1400);
  char buf[79];
  TextFileSeek(file_, 1000);
  EXPECT_EQ(ReadTextChars(file_, buf, 79), 79);  // reading ahead from 1000 fails
  EXPECT_EQ(g_bad.failed, 1);
  TextFileSeek(file_, 900);
  EXPECT_EQ(ReadTextChars(file_, buf, 79), 79);
  EXPECT_EQ(g_bad.failed, 1) << "read ahead from 900 into the stretch";
  textfile::os::ResetKernelReadCounts();
  TextFileSeek(file_, 5000);
  int lines = 0;
  while (!AtEndOfText(file_)) {
    SkipTextLine(file_);
    ReadTextChars(file_, buf, 79);
    ++lines;
  }
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(lines, 10000);
  EXPECT_LT(textfile::os::KernelReadCounts().Calls, 20) << "60,000 bytes read 128 at a time";
}

}  // namespace
