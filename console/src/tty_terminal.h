// The process's own terminal behind the Terminal seam.
#pragma once

#include <termios.h>

#include "console/terminal.h"

namespace console {

// Raw mode: every key reaches the program as it is typed, nothing is echoed or
// translated, and no key raises a signal. The other flags of `modes` are kept.
termios RawModes(termios modes);

// Puts the terminal on standard input and output into raw mode and installs the
// signal handlers; null when either is not a terminal.
Terminal* OpenProcessTerminal();

}  // namespace console
