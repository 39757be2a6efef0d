// The keys: the moves and clamps of TopLine, and what they cost.
#include <ostream>
#include <string>

#include "viewer_fixture.h"

namespace kvtest {
namespace {

struct KeyCase {
  int32_t line_count;
  int32_t from;
  uint8_t key;
  int32_t to;
};

TEST(KeyDispatch, MovesAndClamps) {
  const KeyCase cases[] = {
      // A manual of 100 lines: the last page starts at 76.
      {100, 0, 0x48, 0},
      {100, 5, 0x48, 4},
      {100, 75, 0x50, 76},
      {100, 76, 0x50, 76},
      {100, 0, 0x51, 24},
      {100, 50, 0x51, 74},
      {100, 60, 0x51, 76},
      {100, 30, 0x49, 6},
      {100, 25, 0x49, 1},
      {100, 24, 0x49, 0},
      {100, 10, 0x49, 0},
      {100, 50, 0x47, 0},
      {100, 3, 0x4F, 76},
      // Exactly one page: every key stays on line 0.
      {24, 0, 0x48, 0},
      {24, 0, 0x50, 0},
      {24, 0, 0x49, 0},
      {24, 0, 0x51, 0},
      {24, 0, 0x47, 0},
      {24, 0, 0x4F, 0},
      // Fewer lines than a page, the empty manual too: line 0 stays on row 1.
      {5, 0, 0x50, 0},
      {5, 0, 0x51, 0},
      {5, 0, 0x4F, 0},
      {0, 0, 0x50, 0},
      {0, 0, 0x4F, 0},
      {0, 0, 0x49, 0},
      {25, 0, 0x50, 1},
      {25, 1, 0x50, 1},
  };
  for (const KeyCase& c : cases) {
    Viewer.LineCount = c.line_count;
    Viewer.TopLine = c.from;
    Viewer.KeyChar = c.key;
    EXPECT_TRUE(DispatchKey());
    EXPECT_EQ(Viewer.TopLine, c.to)
        << "lines " << c.line_count << ", from " << c.from << ", key " << std::hex << int(c.key);
  }
}

TEST(KeyDispatch, KeysWithoutAnActionChangeNothing) {
  Viewer.LineCount = 100;
  for (const int key : {0x00, 0x20, 0x0D, 0x4B, 0x4D, 0x3B, int{'h'}, int{'p'}, int{'i'}, int{'q'},
                        int{'g'}, int{'o'}, 0xFF}) {
    Viewer.TopLine = 40;
    Viewer.KeyChar = static_cast<uint8_t>(key);
    EXPECT_FALSE(DispatchKey()) << std::hex << int(key);
    EXPECT_EQ(Viewer.TopLine, 40);
  }
}

using KeyLoopTest = ViewerTest;

TEST_F(KeyLoopTest, EveryNavigationKeyInTheRunningProgram) {
  const std::string manual = NumberedManual(100);
  const std::string keys = kKeyPageDown + kKeyPageDown + kKeyDown + kKeyUp + kKeyUp + kKeyEnd +
                           kKeyPageUp + kKeyHome + kKeyDown + kKeyEsc;
  // 0 -> 24 -> 48 -> 49 -> 48 -> 47 -> 76 -> 52 -> 0 -> 1, then Esc.
  EXPECT_EQ(Run(&manual, keys), 0);
  EXPECT_EQ(Viewer.TopLine, 1);
}

struct TypedCase {
  const char* name;
  std::string keys;  // typed before Esc
  int32_t top;       // TopLine when the program ends
};

void PrintTo(const TypedCase& c, std::ostream* os) {
  *os << c.name;
}

// Q = Page Down, P = Down, H = Up, I = Page Up, O = End, G = Home; small
// letters do nothing.
const TypedCase kLetterCases[] = {
    {"Q", "Q", 24},
    {"QP", "QP", 25},
    {"QPH", "QPH", 24},
    {"QQI", "QQI", 24},
    {"O", "O", 76},
    {"OG", "OG", 0},
    {"SmallLetters", "qphiog", 0},
};

class LetterKeyTest : public ViewerTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(LetterKeyTest, CapitalLettersActAsTheKeysOfTheirCodes) {
  const TypedCase& c = GetParam();
  const std::string manual = NumberedManual(100);
  EXPECT_EQ(Run(&manual, c.keys + kKeyEsc), 0);
  EXPECT_EQ(Viewer.TopLine, c.top);
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         LetterKeyTest,
                         ::testing::ValuesIn(kLetterCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct DrawCase {
  const char* name;
  std::string keys;  // typed before Esc
  int draws;         // pages drawn, the first among them
};

void PrintTo(const DrawCase& c, std::ostream* os) {
  *os << c.name;
}

const DrawCase kDrawCases[] = {
    {"FirstPageOnly", "", 1},
    // Ignored keys cost no draw.
    {"IgnoredKeys", "xyz \r\x1b[D\x1b[C\x1bOP", 1},
    // Up on the first page, and Home, draw the same page again.
    {"NavigationKeysInPlace", kKeyUp + kKeyHome, 3},
};

class DrawsPerKeyTest : public ViewerTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawsPerKeyTest, IgnoredKeysCostNoDrawAndNavigationKeysRedrawEvenInPlace) {
  const DrawCase& c = GetParam();
  const std::string manual = NumberedManual(100);
  EXPECT_EQ(Run(&manual, c.keys + kKeyEsc), 0);
  EXPECT_EQ(term_.sleeps_ms(), c.draws) << "each draw pauses 1 ms";
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         DrawsPerKeyTest,
                         ::testing::ValuesIn(kDrawCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kvtest
