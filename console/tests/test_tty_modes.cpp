#include <termios.h>

#include <cstring>

#include "gtest/gtest.h"
#include "tty_terminal.h"

namespace console {
namespace {

enum class Field { kInput, kOutput, kControl, kLocal };

tcflag_t FlagsOf(const termios& modes, Field field) {
  switch (field) {
    case Field::kInput:
      return modes.c_iflag;
    case Field::kOutput:
      return modes.c_oflag;
    case Field::kControl:
      return modes.c_cflag;
    case Field::kLocal:
      return modes.c_lflag;
  }
  return 0;
}

struct FlagRow {
  const char* what;
  Field field;
  tcflag_t flag;
  bool set;  // after raw mode, whatever it was before
};

// Each flag that decides whether a key reaches the program as typed, and a few
// that raw mode must leave as the user had them.
const FlagRow kFlags[] = {
    {"IXON: Ctrl-S and Ctrl-Q are keys, not flow control", Field::kInput, IXON, false},
    {"IXOFF", Field::kInput, IXOFF, false},
    {"ICRNL: Enter arrives as CR", Field::kInput, ICRNL, false},
    {"INLCR", Field::kInput, INLCR, false},
    {"IGNCR", Field::kInput, IGNCR, false},
    {"BRKINT", Field::kInput, BRKINT, false},
    {"ISTRIP: the 8th bit is kept", Field::kInput, ISTRIP, false},
    {"INPCK", Field::kInput, INPCK, false},
    {"PARMRK", Field::kInput, PARMRK, false},
    {"ISIG: Ctrl-C arrives as 03h", Field::kLocal, ISIG, false},
    {"IEXTEN: Ctrl-V and Ctrl-O are keys", Field::kLocal, IEXTEN, false},
    {"ICANON: no line editing", Field::kLocal, ICANON, false},
    {"ECHO", Field::kLocal, ECHO, false},
    {"OPOST: bytes go out as sent", Field::kOutput, OPOST, false},
    {"CS8", Field::kControl, CS8, true},
    {"CREAD is kept", Field::kControl, CREAD, true},
    {"HUPCL is kept", Field::kControl, HUPCL, true},
    {"ECHOCTL is kept", Field::kLocal, ECHOCTL, true},
};

TEST(RawModes, SetsTheFlagsThatMatterAndKeepsTheRest) {
  termios cooked;
  std::memset(&cooked, 0xFF, sizeof cooked);  // every flag on
  const termios raw = RawModes(cooked);
  for (const FlagRow& row : kFlags) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ((FlagsOf(raw, row.field) & row.flag) == row.flag, row.set);
  }
  // Reads return at once with what is there.
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_cc[VINTR], cooked.c_cc[VINTR]) << "control characters are kept";
}

TEST(RawModes, SetsEightBitCharactersFromNone) {
  termios none;
  std::memset(&none, 0, sizeof none);
  none.c_cc[VMIN] = 1;
  const termios raw = RawModes(none);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_cc[VMIN], 0);
}

}  // namespace
}  // namespace console
