// How the terminal shows the screen: its character set and its colours.
#pragma once

#include <cstdint>

namespace console {

enum class ColourMode : uint8_t {
  kAnsi16,      // SGR 30-37/90-97 foreground, 40-47 background
  kLinuxBold,   // TERM=linux: 8 colours, bright foregrounds as bold plus the colour
  kTrueColour,  // COLORTERM=truecolor or 24bit: the VGA palette as 24-bit SGR
};

struct DisplayOptions {
  bool utf8 = true;  // code page 437 glyphs as UTF-8, else ASCII stand-ins
  ColourMode colours = ColourMode::kAnsi16;
};

}  // namespace console
