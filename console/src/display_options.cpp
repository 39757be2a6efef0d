/*
 * Turns the environment strings into display decisions: whether to draw a full screen, and which
 * glyph encoding and colour mode to use.
 */
#include "display_options.h"

namespace console {

bool ShowsFullScreen(const DisplayEnvironment& env) {
  return env.term != "dumb";
}

DisplayOptions DisplayOptionsFor(const DisplayEnvironment& env) {
  DisplayOptions options;
  options.utf8 = env.codeset == "UTF-8";
  // COLORTERM is checked before TERM, so a Linux console that reports truecolor gets 24-bit
  // colours rather than bold.
  if (env.colorterm == "truecolor" || env.colorterm == "24bit") {
    options.colours = ColourMode::kTrueColour;
  } else if (env.term == "linux") {
    options.colours = ColourMode::kLinuxBold;
  } else {
    options.colours = ColourMode::kAnsi16;
  }
  return options;
}

}  // namespace console
