// The process's own terminal behind the Terminal seam.
#pragma once

#include <termios.h>

#include "console/terminal.h"

namespace console {

// Raw mode: every key reaches the program as it is typed, nothing is echoed or
// translated, and no key raises a signal. The other flags of `modes` are kept.
termios RawModes(termios modes);

// Why the terminal could not be taken: what failed, and the system's error
// code (0 when there is none to give).
struct OpenFailure {
  const char* what = nullptr;
  int error = 0;
};

// Puts the terminal on standard input and output into raw mode and installs the
// signal handlers; null, with `failure` filled in, when either is not a terminal
// or the terminal cannot be set up.
Terminal* OpenProcessTerminal(OpenFailure& failure);

}  // namespace console
