// How the terminal is to show the screen, decided from what the environment
// says about it. Pure: the strings in, the decision out; StartConsole gathers
// the strings.
#pragma once

#include <string_view>

#include "console/display.h"

namespace console {

// What the environment says about the terminal; a variable that is not set is
// empty.
struct DisplayEnvironment {
  std::string_view codeset;    // the character set of the user's locale (nl_langinfo CODESET)
  std::string_view term;       // TERM
  std::string_view colorterm;  // COLORTERM
};

// False when the terminal has no cursor movement or colours to draw a screen
// with (TERM=dumb).
bool ShowsFullScreen(const DisplayEnvironment& env);

// UTF-8 glyphs in a UTF-8 locale; 24-bit colours when COLORTERM offers them,
// else bold for bright on the Linux console, else the 16 ANSI colours.
DisplayOptions DisplayOptionsFor(const DisplayEnvironment& env);

}  // namespace console
