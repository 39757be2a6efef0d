// Logical position and seek of a text file across buffer refills.
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"

namespace {

// Each test's file holds letters with no CR or 1Ah, so ReadTextChars stops only at `max` or the
// end of the file, and the position follows from the characters delivered alone.
class PositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::ResetTextFiles();
    file_ = TextFile{};
  }
  void TearDown() override { CloseText(file_); }

  // Opens a fixture of `size` bytes, byte i being 'a' + i % 26, and no line ends.
  void OpenSized(int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) {
      bytes += static_cast<char>('a' + i % 26);
    }
    dir_.Write("f.txt", bytes);
    OpenTextForReading(file_, "f.txt");
    ASSERT_EQ(TakeIoError(), 0);
  }

  // The buffer holds 256 bytes, so `n` must not exceed 256.
  std::string Read(int n) {
    char buf[256];
    return std::string(buf, static_cast<size_t>(ReadTextChars(file_, buf, n)));
  }

  kvtest::ScratchDir dir_;
  TextFile file_{};
};

TEST_F(PositionTest, ZeroRightAfterOpen) {
  OpenSized(300);
  EXPECT_EQ(TextFilePos(file_), 0);
  EXPECT_EQ(PendingIoError, 0);
}

// The first refill leaves the OS pointer at 128, so the position is 128 - BufferCount 128 +
// BufferIndex 10 = 10.
TEST_F(PositionTest, CountsDeliveredCharactersOfFirstBlock) {
  OpenSized(300);
  ASSERT_EQ(Read(10).size(), 10u);
  EXPECT_EQ(file_.BufferCount, 128);
  EXPECT_EQ(file_.BufferIndex, 10);
  EXPECT_EQ(TextFilePos(file_), 10);
}

// The 300 bytes come in blocks of 128, 128 and 44. Read(255) leaves one byte of the second block,
// and Read(45) takes it and all 44 of the third, so the position is 300 - 44 + 44.
TEST_F(PositionTest, FullyReadFileEndsAtItsSizeWithShortLastBlock) {
  OpenSized(300);
  EXPECT_EQ(Read(255).size() + Read(45).size(), 300u);
  EXPECT_EQ(file_.BufferCount, 44);
  EXPECT_EQ(file_.BufferIndex, 44);
  EXPECT_EQ(TextFilePos(file_), 300);
  EXPECT_TRUE(AtEndOfText(file_));  // a fourth refill finds nothing
  // The empty refill sets both BufferCount and BufferIndex to 0, so the position is 300 - 0 + 0.
  EXPECT_EQ(TextFilePos(file_), 300);
}

TEST_F(PositionTest, SeekThenPositionWithoutReadingAndNextReadStartsThere) {
  OpenSized(300);
  Read(20);
  for (const int32_t p : {0, 5, 127, 128, 129, 250, 299}) {
    // A seek sets BufferIndex to BufferCount, so before the next refill the position is the OS
    // pointer itself.
    TextFileSeek(file_, p);
    EXPECT_EQ(TextFilePos(file_), p) << "seek to " << p;
    EXPECT_EQ(Read(1), std::string(1, static_cast<char>('a' + p % 26))) << "seek to " << p;
  }
  EXPECT_EQ(PendingIoError, 0);
}

TEST_F(PositionTest, SeekToTakenPositionRepeatsTheSameCharacters) {
  OpenSized(300);
  Read(100);
  const int32_t taken = TextFilePos(file_);
  const std::string first = Read(150);
  TextFileSeek(file_, taken);
  EXPECT_EQ(Read(150), first);
  EXPECT_EQ(TextFilePos(file_), 250);
}

TEST_F(PositionTest, SeekToOrPastTheEndReadsAsEndOfFile) {
  OpenSized(300);
  for (const int32_t p : {300, 301, 100000}) {
    // The seek itself succeeds; only the refill after it finds no bytes.
    TextFileSeek(file_, p);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_TRUE(AtEndOfText(file_)) << p;
    EXPECT_EQ(Read(10), "") << p;
  }
}

TEST_F(PositionTest, NegativeSeekLeavesTheSystemsCodeAndTheRecordUnchanged) {
  OpenSized(300);
  Read(10);
  // The failed seek returns before BufferIndex is touched, so the ten characters delivered still
  // count.
  TextFileSeek(file_, -1);
  EXPECT_EQ(TakeIoError(), 22);  // EINVAL, as lseek answers
  EXPECT_EQ(file_.BufferIndex, 10);
  EXPECT_EQ(TextFilePos(file_), 10);
}

TEST_F(PositionTest, NotOpenForReadingGivesZeroDoesNothingAnd104) {
  TextFile never_opened{};
  TextFile closed{};
  dir_.Write("g.txt", "abc");
  OpenTextForReading(closed, "g.txt");
  CloseText(closed);
  TextFile writing{};
  // A writing device is still not open for reading, so it gives 104, not 105.
  OpenTextDevice(writing, FileMode::Writing, [](TextFile&) { return 0; });
  for (TextFile* f : {&never_opened, &closed, &writing}) {
    const TextFile before = *f;
    EXPECT_EQ(TextFilePos(*f), 0);
    EXPECT_EQ(TakeIoError(), 104);
    TextFileSeek(*f, 1);
    EXPECT_EQ(TakeIoError(), 104);
    EXPECT_EQ(f->BufferIndex, before.BufferIndex);
    EXPECT_EQ(f->OpenMode, before.OpenMode);
  }
}

TEST_F(PositionTest, PositionAndSeekActWhileAnErrorIsPending) {
  OpenSized(300);
  Read(30);
  PendingIoError = 7;
  // RequireMode ignores PendingIoError, so the pending 7 neither stops the query nor is replaced.
  EXPECT_EQ(TextFilePos(file_), 30);
  TextFileSeek(file_, 200);
  EXPECT_EQ(TakeIoError(), 7);
  EXPECT_EQ(TextFilePos(file_), 200);
  EXPECT_EQ(Read(1), std::string(1, static_cast<char>('a' + 200 % 26)));
}

TEST_F(PositionTest, PositionIsIndependentOfBlockBoundaries) {
  // Taking the position at every character gives 0, 1, 2, ... whatever the
  // refills in between.
  OpenSized(700);
  // 700 bytes are five full blocks and 60 more; each refill happens inside Read(1), between two
  // queries.
  for (int32_t expected = 0; expected < 700; ++expected) {
    ASSERT_EQ(TextFilePos(file_), expected);
    ASSERT_EQ(Read(1).size(), 1u);
  }
  EXPECT_EQ(TextFilePos(file_), 700);
}

}  // namespace
