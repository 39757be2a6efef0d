// How the environment's strings decide the display: character set, colours,
// and whether a full screen can be shown at all.
#include "display_options.h"

#include <gtest/gtest.h>

namespace console {
namespace {

constexpr bool kUtf8 = true;
constexpr bool kAscii = false;

struct Row {
  DisplayEnvironment env;
  bool full_screen;
  bool utf8;
  ColourMode colours;
};

const Row kRows[] = {
    // The usual terminal; its 256 colours add nothing to the 16 the screen uses.
    {{"UTF-8", "xterm-256color", ""}, true, kUtf8, ColourMode::kAnsi16},
    {{"UTF-8", "xterm", ""}, true, kUtf8, ColourMode::kAnsi16},
    {{"UTF-8", "screen", ""}, true, kUtf8, ColourMode::kAnsi16},
    {{"UTF-8", "tmux-256color", ""}, true, kUtf8, ColourMode::kAnsi16},
    // No TERM at all is not refused: the terminal is taken to be ANSI.
    {{"UTF-8", "", ""}, true, kUtf8, ColourMode::kAnsi16},
    // Only TERM=dumb is refused, whatever else is set (the options of a refused
    // terminal are not looked at); a name that merely contains it is not.
    {{"UTF-8", "dumb", ""}, false, {}, {}},
    {{"UTF-8", "dumb", "truecolor"}, false, {}, {}},
    {{"UTF-8", "dumber", ""}, true, kUtf8, ColourMode::kAnsi16},
    // The Linux console: bright foregrounds as bold. Only TERM=linux itself.
    {{"UTF-8", "linux", ""}, true, kUtf8, ColourMode::kLinuxBold},
    {{"ANSI_X3.4-1968", "linux", ""}, true, kAscii, ColourMode::kLinuxBold},
    {{"UTF-8", "linux-16color", ""}, true, kUtf8, ColourMode::kAnsi16},
    // COLORTERM's two names for 24-bit colour, also over TERM=linux; any other
    // value (or an unset TERM) leaves the 16 colours.
    {{"UTF-8", "xterm-256color", "truecolor"}, true, kUtf8, ColourMode::kTrueColour},
    {{"UTF-8", "xterm-256color", "24bit"}, true, kUtf8, ColourMode::kTrueColour},
    {{"UTF-8", "linux", "truecolor"}, true, kUtf8, ColourMode::kTrueColour},
    {{"UTF-8", "", "24bit"}, true, kUtf8, ColourMode::kTrueColour},
    {{"UTF-8", "xterm-256color", "yes"}, true, kUtf8, ColourMode::kAnsi16},
    {{"UTF-8", "linux", "1"}, true, kUtf8, ColourMode::kLinuxBold},
    // A locale that is not UTF-8: ASCII stand-ins for the glyphs.
    {{"ANSI_X3.4-1968", "xterm-256color", ""}, true, kAscii, ColourMode::kAnsi16},
    {{"ISO-8859-1", "xterm-256color", "truecolor"}, true, kAscii, ColourMode::kTrueColour},
    {{"", "xterm", ""}, true, kAscii, ColourMode::kAnsi16},
};

TEST(DisplayOptions, FollowTheEnvironment) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::Message()
                 << "codeset '" << row.env.codeset << "' TERM '" << row.env.term << "' COLORTERM '"
                 << row.env.colorterm << "'");
    EXPECT_EQ(ShowsFullScreen(row.env), row.full_screen);
    if (!row.full_screen) {
      continue;
    }
    const DisplayOptions options = DisplayOptionsFor(row.env);
    EXPECT_EQ(options.utf8, row.utf8);
    EXPECT_EQ(options.colours, row.colours);
  }
}

}  // namespace
}  // namespace console
