// The process's own terminal behind the Terminal seam.
#pragma once

#include "console/terminal.h"

namespace console {

// Puts the terminal on standard input and output into raw mode and installs the
// signal handlers; null when either is not a terminal.
Terminal* OpenProcessTerminal();

}  // namespace console
